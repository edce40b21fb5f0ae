// Inside the platform layer: how a sender's address is shown. The sockets
// hand in plain values, so the text is the same on every platform and tests
// need no socket.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform::address_text {

using Ipv6Bytes = std::array<std::uint8_t, 16>;

using ZoneNamer = std::string (*)(std::uint32_t scopeId);

std::string ZoneNumber(std::uint32_t scopeId);

// `address` in host byte order.
std::string Ipv4Text(std::uint32_t address);

// An IPv4-mapped address in dotted decimal, as an IPv4 socket shows it; any
// other in brackets, in the shortest form of RFC 5952 ("[2001:db8::7]"), a
// link-local one with its zone behind "%" ("[fe80::1%eth0]") when its scope
// id is set.
std::string Ipv6Text(const Ipv6Bytes& address, std::uint32_t scopeId, ZoneNamer zoneName);

}  // namespace platform::address_text
