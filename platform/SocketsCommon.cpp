#include "platform/SocketsCommon.h"

namespace platform {

namespace sockets_common {

Peer PeerOf(std::uint32_t hostOrderAddress, std::uint16_t port) {
    char text[16];
    char* next = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned part = (hostOrderAddress >> shift) & 0xFF;
        if (part >= 100) *next++ = static_cast<char>('0' + part / 100);
        if (part >= 10) *next++ = static_cast<char>('0' + part / 10 % 10);
        *next++ = static_cast<char>('0' + part % 10);
        if (shift > 0) *next++ = '.';
    }
    return Peer{std::string(text, next), port};
}

}  // namespace sockets_common

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_), interrupted_(other.interrupted_.load()) {
    other.handle_ = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) Release(handle_);
        handle_ = other.handle_;
        interrupted_ = other.interrupted_.load();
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
