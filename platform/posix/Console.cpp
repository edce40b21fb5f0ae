#include "platform/Console.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/TimedLock.h"

namespace platform {
namespace {

// Guards standard output: one whole line at a time.
std::timed_mutex consoleLock;

// Writes every byte of the pieces, looping over partial writes; the pieces
// go out in one system call where the pipe or terminal takes them at once.
// Gives 0, or the errno of the failure; `written` gets the bytes that went out.
int WriteAll(iovec* pieces, int count, std::size_t& written) {
    written = 0;
    while (count > 0) {
        ssize_t taken = ::writev(STDOUT_FILENO, pieces, count);
        if (taken < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<std::size_t>(taken);
        std::size_t left = static_cast<std::size_t>(taken);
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
    return 0;
}

// A write to a regular file that failed part way (a full disk, the file
// size limit) leaves a cut piece, which the next text would continue on
// the same line: it is cut off again, back to the last whole piece. A pipe
// or terminal cannot take bytes back; there the cut piece stays.
void TakeBackCutPiece(std::size_t written, std::span<const std::size_t> wholeEnds) {
    if (written == 0) return;
    struct stat console {};
    if (::fstat(STDOUT_FILENO, &console) != 0 || !S_ISREG(console.st_mode)) return;
    auto whole = std::upper_bound(wholeEnds.begin(), wholeEnds.end(), written);
    std::size_t keep = whole == wholeEnds.begin() ? 0 : *(whole - 1);
    off_t end = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    off_t cut = static_cast<off_t>(written - keep);
    if (end < cut) return;
    // Our offset is where the next write goes, also without O_APPEND.
    if (::ftruncate(STDOUT_FILENO, end - cut) == 0) (void)::lseek(STDOUT_FILENO, end - cut, SEEK_SET);
}

void WriteOrThrow(iovec* pieces, int count, std::span<const std::size_t> wholeEnds) {
    std::size_t written = 0;
    int failure = WriteAll(pieces, count, written);
    if (failure == 0) return;
    TakeBackCutPiece(written, wholeEnds);
    throw EInOutError(InOutCodeFromErrno(failure));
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
    WriteOrThrow(pieces, 2, {});
}

bool WriteConsoleLineWithin(std::string_view line, std::chrono::milliseconds bound) {
    if (ConsoleDiscardsEverything()) return true;
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock<std::timed_mutex> guard(consoleLock, std::defer_lock);
    if (!LockWithin(guard, bound)) return false;
    // A pipe or terminal that signals room takes a short line without
    // blocking; a stalled one gives no room within the bound.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd console{STDOUT_FILENO, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&console, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return false;
    static const char lineEnd[] = "\r\n";
    iovec pieces[2] = {{const_cast<char*>(line.data()), line.size()},
                       {const_cast<char*>(lineEnd), 2}};
    WriteOrThrow(pieces, 2, {});
    return true;
}

void WriteConsoleText(std::string_view text) {
    if (ConsoleDiscardsEverything()) return;
    iovec piece{const_cast<char*>(text.data()), text.size()};
    std::lock_guard<std::timed_mutex> guard(consoleLock);
    WriteOrThrow(&piece, 1, {});
}

void WriteConsoleBytes(std::string_view bytes) {
    ConsoleReservation console;
    console.Write(bytes);
}

ConsoleReservation::ConsoleReservation() : guard_(consoleLock) {}

ConsoleReservation::ConsoleReservation(std::chrono::milliseconds bound)
    : guard_(consoleLock, std::defer_lock) {
    (void)LockWithin(guard_, bound);
}

void ConsoleReservation::Write(std::string_view bytes, std::span<const std::size_t> wholeEnds) {
    if (bytes.empty() || ConsoleDiscardsEverything()) return;
    iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
    WriteOrThrow(&piece, 1, wholeEnds);
}

void WriteErrorText(std::string_view text) noexcept {
    while (!text.empty()) {
        ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::timed_mutex& ConsoleLock() { return consoleLock; }

}  // namespace platform
