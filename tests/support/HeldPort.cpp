// HeldPort.h on every platform, through SocketHandles.h.
#include "tests/support/HeldPort.h"

#include <utility>

#include "tests/support/SocketHandles.h"

namespace platform::testing {

HeldPort HeldPort::Udp(std::uint16_t port) {
    HeldPort held(socket_handles::BindAnyIpv4(false, port), 0);
    // With port 0 the number is known only after the bind, so it is read back. `held` already owns
    // the socket: if LocalPort throws, its destructor closes it.
    held.port_ = socket_handles::LocalPort(held.handle_);
    return held;
}

HeldPort HeldPort::TcpListening(std::uint16_t port) {
    HeldPort held(socket_handles::BindAnyIpv4(true, port), 0);
    held.port_ = socket_handles::LocalPort(held.handle_);
    return held;
}

HeldPort::HeldPort(HeldPort&& other) noexcept : handle_(std::exchange(other.handle_, -1)), port_(other.port_) {}

HeldPort& HeldPort::operator=(HeldPort&& other) noexcept {
    if (this != &other) {
        Release();
        handle_ = std::exchange(other.handle_, -1);
        // The source keeps its number too. Release also leaves port_ alone, so Port() still names
        // the port after it was freed.
        port_ = other.port_;
    }
    return *this;
}

HeldPort::~HeldPort() { Release(); }

void HeldPort::Release() noexcept { socket_handles::Close(handle_); }

}  // namespace platform::testing
