// Inside the test support: the socket calls that the client sockets and
// the held ports share, one source per platform (posix/, windows/
// ClientSockets.cpp). A handle is a long long, wide enough for a Windows
// SOCKET; -1 is none.
#pragma once

#include <cstdint>

namespace platform::testing::socket_handles {

// The port the socket is bound to. Throws ClientSocketError.
std::uint16_t LocalPort(long long handle);

// Gives the socket back and sets `handle` to -1; nothing for -1.
void Close(long long& handle) noexcept;

// Makes the close discard the send queue and send a reset (RST): a zero
// linger time.
void ResetOnClose(long long handle) noexcept;

// A UDP socket, or with `stream` a listening TCP socket, bound to `port` on
// every IPv4 address. Throws ClientSocketError.
long long BindAnyIpv4(bool stream, std::uint16_t port);

}  // namespace platform::testing::socket_handles
