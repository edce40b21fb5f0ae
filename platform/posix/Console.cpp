#include "platform/Console.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/Files.h"

namespace platform {
namespace {

// Guards standard output: one whole line at a time.
std::timed_mutex consoleLock;

// Writes every byte of the pieces, looping over partial writes; the pieces
// go out in one system call where the pipe or terminal takes them at once.
void WriteAll(iovec* pieces, int count) {
    while (count > 0) {
        ssize_t written = ::writev(STDOUT_FILENO, pieces, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw EInOutError(InOutCodeFromSystemError(errno));
        }
        std::size_t left = static_cast<std::size_t>(written);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
}

}  // namespace

// Standard output on /dev/null, open for writing, takes every byte and
// never fails, so the write would change nothing but the cost of each line.
// Receivers that log to a file are often started that way. (A closed
// standard output gets a read-only stand-in, whose writes must still fail.)
bool ConsoleDiscardsEverything() {
    static const bool discards = [] {
        struct stat console {}, null {};
        int mode = ::fcntl(STDOUT_FILENO, F_GETFL);
        return mode != -1 && (mode & O_ACCMODE) != O_RDONLY && ::fstat(STDOUT_FILENO, &console) == 0 &&
               S_ISCHR(console.st_mode) &&
               ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && console.st_rdev == null.st_rdev;
    }();
    return discards;
}

void WriteConsoleLine(std::string_view line) {
    if (ConsoleDiscardsEverything()) return;
    static const char lineEnd[] = "\r\n";
    iovec pieces[2] = {{const_cast<char*>(line.data()), line.size()},
                       {const_cast<char*>(lineEnd), 2}};
    std::lock_guard<std::timed_mutex> guard(consoleLock);
    WriteAll(pieces, 2);
}

void WriteConsoleText(std::string_view text) {
    if (ConsoleDiscardsEverything()) return;
    iovec piece{const_cast<char*>(text.data()), text.size()};
    std::lock_guard<std::timed_mutex> guard(consoleLock);
    WriteAll(&piece, 1);
}

void WriteConsoleBytes(std::string_view bytes) {
    ConsoleReservation console;
    console.Write(bytes);
}

ConsoleReservation::ConsoleReservation() : lock_(consoleLock) {}

// The deadline is on the system clock: a wait on the steady clock goes
// through pthread_mutex_clocklock, which ThreadSanitizer of this compiler
// does not follow, so it would take the lock for never held.
ConsoleReservation::ConsoleReservation(std::chrono::milliseconds patience) : lock_(consoleLock, std::defer_lock) {
    (void)lock_.try_lock_until(std::chrono::system_clock::now() + patience);
}

void ConsoleReservation::Write(std::string_view bytes) {
    if (bytes.empty() || ConsoleDiscardsEverything()) return;
    iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
    WriteAll(&piece, 1);
}

std::timed_mutex& ConsoleLock() { return consoleLock; }

}  // namespace platform
