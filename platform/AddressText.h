// Inside the platform layer: how a sender's address is shown, shared by the
// POSIX and the Windows sockets. Both hand in the address as plain values
// (its 16 bytes in network order and its scope id), so the text is the same
// on every platform and tests need no socket.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform::address_text {

using Ipv6Bytes = std::array<std::uint8_t, 16>;

// The name of the interface a scope id stands for, as the platform knows it.
using ZoneNamer = std::string (*)(std::uint32_t scopeId);

// The zone as a decimal number, for when the platform has no name for it.
std::string ZoneNumber(std::uint32_t scopeId);

// An IPv4 address (host byte order) in dotted decimal: "10.1.2.3".
std::string Ipv4Text(std::uint32_t address);

// An address taken from an IPv6 socket: an IPv4 sender that reached a
// dual-stack socket (an IPv4-mapped address, ::ffff:a.b.c.d) in dotted
// decimal, as an IPv4 socket shows it; any other in brackets, in the
// shortest form of RFC 5952 ("[2001:db8::7]"), a link-local address with
// its zone behind "%" ("[fe80::1%eth0]") when its scope id is set. Other
// addresses carrying IPv4 are shown in hexadecimal like the rest.
std::string Ipv6Text(const Ipv6Bytes& address, std::uint32_t scopeId, ZoneNamer zoneName);

}  // namespace platform::address_text
