#include "platform/Files.h"

#include "platform/Exceptions.h"

namespace platform {

void OutputFile::Write(std::string_view bytes) {
    int failure = 0;
    std::size_t written = WriteSome(bytes, failure);
    if (failure == 0) return;
    // A piece cut by a full disk is taken back out, so that the next write,
    // once there is room again, does not run on from it.
    TakeBack(written);
    throw EInOutError(failure);
}

}  // namespace platform
