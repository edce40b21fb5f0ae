#include "platform/Console.h"

#include <cerrno>
#include <cstring>
#include <string>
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
            throw EInOutError(InOutCodeFromErrno(errno));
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

void WriteConsoleLine(std::string_view line) {
    static const char lineEnd[] = "\r\n";
    iovec pieces[2] = {{const_cast<char*>(line.data()), line.size()},
                       {const_cast<char*>(lineEnd), 2}};
    std::lock_guard<std::timed_mutex> guard(consoleLock);
    WriteAll(pieces, 2);
}

void WriteConsoleText(std::string_view text) {
    iovec piece{const_cast<char*>(text.data()), text.size()};
    std::lock_guard<std::timed_mutex> guard(consoleLock);
    WriteAll(&piece, 1);
}

std::timed_mutex& ConsoleLock() { return consoleLock; }

}  // namespace platform
