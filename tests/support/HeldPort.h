// A port of this host taken by the test itself, so that a receiver started
// on it finds it in use, or released again to hand a known free port on.
#pragma once

#include <cstdint>

namespace platform::testing {

class HeldPort {
public:
    // Bound on all IPv4 addresses alone: a receiver, which binds both
    // families, must still find the port in use. Port 0 lets the system
    // choose. Throws ClientSocketError.
    static HeldPort Udp(std::uint16_t port = 0);
    static HeldPort TcpListening(std::uint16_t port = 0);

    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    HeldPort(HeldPort&& other) noexcept;
    HeldPort& operator=(HeldPort&& other) noexcept;
    ~HeldPort();

    std::uint16_t Port() const noexcept { return port_; }
    void Release() noexcept;

private:
    HeldPort(long long handle, std::uint16_t port) : handle_(handle), port_(port) {}
    long long handle_ = -1;  // wide enough for a Windows SOCKET
    std::uint16_t port_ = 0;
};

}  // namespace platform::testing
