#include "platform/Sockets.h"

namespace platform {

Socket::Socket(Socket&& other) noexcept
    : handle_(other.handle_), interrupted_(other.interrupted_.load()), receivingShut_(other.receivingShut_.load()) {
    other.handle_ = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) Release(handle_);
        handle_ = other.handle_;
        interrupted_ = other.interrupted_.load();
        receivingShut_ = other.receivingShut_.load();
        other.handle_ = -1;
    }
    return *this;
}

Socket::~Socket() {
    if (handle_ >= 0) Release(handle_);
}

bool Socket::IsOpen() const noexcept { return handle_ >= 0 && !interrupted_; }

long long Socket::Handle() const noexcept { return handle_; }

// The largest payload of an IPv4 datagram: 65535 less the IPv4 and UDP
// headers.
int MaxUdpDatagramSize() { return 65507; }

}  // namespace platform
