/*
 * Makes a named pipe on construction and drains it without ever waiting for a writer. A failed
 * mkfifo does not throw; it leaves made_ false.
 */
#include "tests/support/Fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::testing {

Fifo::Fifo(std::string path) : path_(std::move(path)) { made_ = ::mkfifo(path_.c_str(), 0644) == 0; }

Fifo::~Fifo() { CloseReader(); }

bool Fifo::OpenReader() {
    // Without O_NONBLOCK, opening a FIFO for reading would wait until some writer opens it.
    if (reader_ < 0) reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return reader_ >= 0;
}

std::string Fifo::ReadAvailable() {
    std::string text;
    char buffer[65536];
    // Stops at 0 (no writer left) as well as at -1 (nothing waiting yet), so an empty result does
    // not tell the two apart.
    for (ssize_t got; reader_ >= 0 && (got = ::read(reader_, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

void Fifo::CloseReader() noexcept {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
}

}  // namespace platform::testing
