// ConsoleDevice.h on POSIX: standard output and error are descriptors 1 and 2, written like any file.
#include "platform/ConsoleDevice.h"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"

namespace platform::console_device {

std::size_t WriteSome(std::string_view bytes, int& failure) noexcept {
    return OutputFile::Borrowed(STDOUT_FILENO).WriteSome(bytes, failure);
}

namespace {

// A description of the pipe of its own, non-blocking: the one shared with
// other processes keeps its mode. -1 where standard output is no pipe.
int AtOnceDescriptor() noexcept {
    static const int atOnce = [] {
        struct stat console {};
        if (::fstat(STDOUT_FILENO, &console) != 0 || !S_ISFIFO(console.st_mode)) return -1;
        return ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }();
    return atOnce;
}

}  // namespace

void PrepareWritesAtOnce() noexcept { (void)AtOnceDescriptor(); }

bool WriteAtOnce(std::string_view bytes) noexcept {
    // Up to PIPE_BUF a pipe takes a write whole or not at all, so nothing is
    // cut. Files and terminals cannot say whether a write would wait.
    const int atOnce = AtOnceDescriptor();
    if (atOnce < 0 || bytes.empty() || bytes.size() > PIPE_BUF) return false;
    return ::write(atOnce, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void TakeBack(std::size_t count) noexcept {
    struct stat console {};
    if (::fstat(STDOUT_FILENO, &console) != 0 || !S_ISREG(console.st_mode)) return;
    OutputFile::Borrowed(STDOUT_FILENO).TakeBack(count);
}

// A terminal shows the bytes in the locale's encoding: they go as they are.
bool ShowsCharacters() { return false; }

const UpperHalf& LegacyCodePage() {
    static const UpperHalf none{};
    return none;
}

void WriteCharacters(std::u16string_view) {}

void WriteError(std::string_view text) noexcept {
    int failure = 0;
    (void)OutputFile::Borrowed(STDERR_FILENO).WriteSome(text, failure);
}

// Writing to /dev/null would change nothing but the cost of each line, and
// receivers that log to a file are often started that way. (A closed
// standard output gets a read-only stand-in, whose writes must still fail.)
bool DiscardsEverything() {
    static const bool discards = [] {
        struct stat console {}, null {};
        int mode = ::fcntl(STDOUT_FILENO, F_GETFL);
        return mode != -1 && (mode & O_ACCMODE) != O_RDONLY && ::fstat(STDOUT_FILENO, &console) == 0 &&
               S_ISCHR(console.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
               console.st_rdev == null.st_rdev;
    }();
    return discards;
}

}  // namespace platform::console_device
