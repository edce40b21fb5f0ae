// The raw command line comes from whoever starts us; splitting it must never
// fail, and never hand out an empty argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/CommandLineSplit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    for (const auto& argument : platform::SplitCommandLine(line)) {
        if (argument.empty()) std::abort();
        total += argument.size();
    }
    if (total > size) std::abort();
    return 0;
}
