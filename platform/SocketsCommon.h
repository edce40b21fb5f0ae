// Inside the platform layer: what the POSIX and the Windows sockets share.
#pragma once

#include <cstdint>

#include "platform/Sockets.h"

namespace platform::sockets_common {

// The receive buffer we ask for: bursts wait in the system instead of being
// dropped while the main thread is busy. The system may grant less.
constexpr int WantedReceiveBuffer = 32 * 1024 * 1024;

// The address that binds a socket to every local IPv4 address (INADDR_ANY),
// in host byte order.
constexpr std::uint32_t AnyAddress = 0;

// A peer from its IPv4 address in host byte order, the address in dotted
// decimal. Written by hand: the system's formatters go through sprintf,
// which shows in the cost of every datagram.
Peer PeerOf(std::uint32_t hostOrderAddress, std::uint16_t port);

}  // namespace platform::sockets_common
