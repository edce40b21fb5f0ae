/*
 * Takes a UDP or listening TCP port on all IPv4 addresses through Winsock and keeps it until the
 * owning object is destroyed or assigned over. The factories pass type and protocol to Bind and
 * wrap the handle and port it returns. A handle of -1 marks an object that owns nothing, which is
 * the state a move leaves behind.
 */
#include "tests/support/HeldPort.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "tests/support/ClientSockets.h"

namespace platform::testing {

namespace {

// A SOCKET's value fits the header's int: Windows keeps handles within 32 bits.
SOCKET Native(int handle) { return static_cast<SOCKET>(static_cast<std::intptr_t>(handle)); }

[[noreturn]] void Fail(const char* what, int number) {
    throw ClientSocketError(std::string(what) + ": Windows Sockets error " + std::to_string(number), number);
}

// Opens and binds; gives the handle and the port really bound.
std::pair<int, std::uint16_t> Bind(int type, int protocol, std::uint16_t port, bool listening) {
    static std::once_flag started;
    // Runs once for this Bind, with other threads waiting for it. Winsock counts its startups, so
    // another one elsewhere in the process does not conflict.
    std::call_once(started, [] {
        WSADATA data;
        (void)::WSAStartup(MAKEWORD(2, 2), &data);
    });
    SOCKET handle = ::socket(AF_INET, type, protocol);
    if (handle == INVALID_SOCKET) Fail("socket", ::WSAGetLastError());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Goes in as the room available and comes back as the size that getsockname wrote.
    int length = sizeof address;
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(handle, 4) != 0) ||
        ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Fetched before closesocket can replace it; whichever of the three calls failed, the
        // message says "bind".
        int number = ::WSAGetLastError();
        ::closesocket(handle);
        Fail("bind", number);
    }
    // Narrowed to int here and widened again by Native. The port is read from the address as
    // getsockname left it, so a request for port 0 yields the real number.
    return {static_cast<int>(static_cast<std::intptr_t>(handle)), ntohs(address.sin_port)};
}

}  // namespace

HeldPort HeldPort::Udp(std::uint16_t port) {
    auto [handle, bound] = Bind(SOCK_DGRAM, IPPROTO_UDP, port, false);
    return HeldPort(handle, bound);
}

HeldPort HeldPort::TcpListening(std::uint16_t port) {
    auto [handle, bound] = Bind(SOCK_STREAM, IPPROTO_TCP, port, true);
    return HeldPort(handle, bound);
}

HeldPort::HeldPort(HeldPort&& other) noexcept : handle_(std::exchange(other.handle_, -1)), port_(other.port_) {}

HeldPort& HeldPort::operator=(HeldPort&& other) noexcept {
    if (this != &other) {
        // Closes the socket held so far. The self-assignment test above matters, as this would
        // otherwise close the very handle being kept.
        Release();
        handle_ = std::exchange(other.handle_, -1);
        port_ = other.port_;
    }
    return *this;
}

HeldPort::~HeldPort() { Release(); }

void HeldPort::Release() noexcept {
    // Passes over moved-from objects, and resetting the handle makes repeated calls do nothing.
    if (handle_ >= 0) {
        ::closesocket(Native(handle_));
        handle_ = -1;
    }
}

}  // namespace platform::testing
