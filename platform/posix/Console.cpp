#include "console/Console.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ConsoleDevice.h"
#include "console/CutPiece.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"

namespace platform {
namespace {

// Writes every byte, looping over partial writes. Gives 0, or the errno of
// the failure; `written` gets the bytes that went out.
int WriteAll(int descriptor, std::string_view bytes, std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        ssize_t taken = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (taken < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Left non-blocking by whoever started us: wait for room as a
                // blocking descriptor would.
                pollfd room{descriptor, POLLOUT, 0};
                (void)::poll(&room, 1, -1);
                continue;
            }
            return errno;
        }
        if (taken == 0) return ENOSPC;
        written += static_cast<std::size_t>(taken);
    }
    return 0;
}

// A write to a regular file that failed part way (a full disk, the file
// size limit) leaves a cut piece, which the next text would continue on
// the same line: it is cut off again, back to the last whole piece. A pipe
// or terminal cannot take bytes back; there the cut piece stays.
void TakeBackCutPiece(std::string_view bytes, std::size_t written, std::span<const std::size_t> wholeEnds) {
    if (written == 0) return;
    struct stat console {};
    if (::fstat(STDOUT_FILENO, &console) != 0 || !S_ISREG(console.st_mode)) return;
    std::size_t keep = FindCutPiece(wholeEnds, written, bytes.size()).start;
    off_t end = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    off_t cut = static_cast<off_t>(written - keep);
    if (end < cut) return;
    // Our offset is where the next write goes, also without O_APPEND.
    if (::ftruncate(STDOUT_FILENO, end - cut) == 0) (void)::lseek(STDOUT_FILENO, end - cut, SEEK_SET);
}

}  // namespace

namespace console_device {

void Write(std::string_view bytes, std::span<const std::size_t> wholeEnds) {
    std::size_t written = 0;
    int failure = WriteAll(STDOUT_FILENO, bytes, written);
    if (failure == 0) return;
    TakeBackCutPiece(bytes, written, wholeEnds);
    throw EInOutError(InOutCodeFromSystemError(failure));
}

void WriteOperatorText(std::string_view text) { Write(text, {}); }

void WriteError(std::string_view text) noexcept {
    std::size_t written = 0;
    (void)WriteAll(STDERR_FILENO, text, written);
}

}  // namespace console_device

// Standard output on /dev/null, open for writing, takes every byte and
// never fails, so the write would change nothing but the cost of each line.
// Receivers that log to a file are often started that way. (A closed
// standard output gets a read-only stand-in, whose writes must still fail.)
bool ConsoleDiscardsEverything() {
    static const bool discards = [] {
        struct stat console {}, null {};
        int mode = ::fcntl(STDOUT_FILENO, F_GETFL);
        return mode != -1 && (mode & O_ACCMODE) != O_RDONLY && ::fstat(STDOUT_FILENO, &console) == 0 &&
               S_ISCHR(console.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
               console.st_rdev == null.st_rdev;
    }();
    return discards;
}

}  // namespace platform
