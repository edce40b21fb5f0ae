/*
 * Keeps an IPv4 port occupied on all local addresses for as long as a HeldPort owns its socket.
 * Both factories go through Bind, which opens, binds and, for TCP, listens, then hands over the
 * descriptor with the port number. Moving passes the descriptor on and leaves -1 behind, so it is
 * closed once, by Release.
 */
#include "tests/support/HeldPort.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "tests/support/ClientSockets.h"

namespace platform::testing {

namespace {

[[noreturn]] void Fail(const char* what, int number) {
    throw ClientSocketError(std::string(what) + ": " + std::strerror(number), number);
}

// Opens and binds; gives the descriptor and the port really bound.
std::pair<int, std::uint16_t> Bind(int type, std::uint16_t port, bool listening) {
    int handle = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (handle < 0) Fail("socket", errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    // Port 0 lets the system pick a free one, and getsockname then overwrites address with that
    // choice. The chain stops at the first failing call, so errno belongs to it.
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(handle, 4) != 0) ||
        ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first, because close may change errno.
        int number = errno;
        ::close(handle);
        Fail("bind", number);
    }
    return {handle, ntohs(address.sin_port)};
}

}  // namespace

HeldPort HeldPort::Udp(std::uint16_t port) {
    auto [handle, bound] = Bind(SOCK_DGRAM, port, false);
    return HeldPort(handle, bound);
}

HeldPort HeldPort::TcpListening(std::uint16_t port) {
    auto [handle, bound] = Bind(SOCK_STREAM, port, true);
    return HeldPort(handle, bound);
}

HeldPort::HeldPort(HeldPort&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), port_(other.port_) {}

HeldPort& HeldPort::operator=(HeldPort&& other) noexcept {
    if (this != &other) {
        // The port held so far is given up before the new one is taken over; otherwise its
        // descriptor would leak.
        Release();
        handle_ = std::exchange(other.handle_, -1);
        port_ = other.port_;
    }
    return *this;
}

HeldPort::~HeldPort() { Release(); }

void HeldPort::Release() noexcept {
    if (handle_ >= 0) {
        ::close(handle_);
        handle_ = -1;
    }
}

}  // namespace platform::testing
