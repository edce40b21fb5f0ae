// Inside the platform layer: what the POSIX and the Windows sockets share.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/Sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace platform::sockets_common {

// The receive buffer we ask for: bursts wait in the system instead of being
// dropped while the main thread is busy. The system may grant less.
constexpr int WantedReceiveBuffer = 32 * 1024 * 1024;

// A socket address of either family, as the system fills it in.
union SocketAddress {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
};

// The address of `family` with `v6` or `v4` (host order) at `port`; gives
// the address's length, as bind and connect take it.
inline int AddressAt(int family, const in6_addr& v6, std::uint32_t v4, std::uint16_t port, SocketAddress& address) {
    address = SocketAddress{};
    if (family == AF_INET6) {
        address.v6.sin6_family = AF_INET6;
        address.v6.sin6_addr = v6;
        address.v6.sin6_port = htons(port);
        return sizeof address.v6;
    }
    address.v4.sin_family = AF_INET;
    address.v4.sin_addr.s_addr = htonl(v4);
    address.v4.sin_port = htons(port);
    return sizeof address.v4;
}

// This host's loopback address of `family` at `port`.
inline int LoopbackAddress(int family, std::uint16_t port, SocketAddress& address) {
    return AddressAt(family, in6addr_loopback, INADDR_LOOPBACK, port, address);
}

// 127.0.0.2 at `port`: a second loopback address, for tests of the address a
// receiver listens on and of the senders it takes.
inline int SecondLoopbackAddress(std::uint16_t port, SocketAddress& address) {
    return AddressAt(AF_INET, in6addr_loopback, INADDR_LOOPBACK + 1, port, address);
}

// Whether `bytes` hold an IPv4 address in its mapped form.
inline bool IsIpv4Mapped(const AddressBytes& bytes) {
    static const std::uint8_t lead[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes.data(), lead, sizeof lead) == 0;
}

// The family of the socket that listens on `on` alone.
inline int FamilyOf(const ListenAddress& on) { return IsIpv4Mapped(on.bytes) ? AF_INET : AF_INET6; }

// The address a listener of `family` binds to: all local ones (of both
// families, for a dual-stack IPv6 socket), or `on`.
inline int ListenAddressAt(int family, const ListenAddress& on, std::uint16_t port, SocketAddress& address) {
    if (on.any) return AddressAt(family, in6addr_any, INADDR_ANY, port, address);
    in6_addr v6;
    std::memcpy(&v6, on.bytes.data(), sizeof v6);
    std::uint32_t v4 = static_cast<std::uint32_t>(on.bytes[12]) << 24 | static_cast<std::uint32_t>(on.bytes[13]) << 16 |
                       static_cast<std::uint32_t>(on.bytes[14]) << 8 | on.bytes[15];
    return AddressAt(family, v6, v4, port, address);
}

// A sender's address as the bytes a Peer carries.
inline AddressBytes BytesOf(const SocketAddress& address) {
    AddressBytes bytes{};
    if (address.any.sa_family == AF_INET6) {
        std::memcpy(bytes.data(), &address.v6.sin6_addr, bytes.size());
    } else {
        bytes[10] = 0xff;
        bytes[11] = 0xff;
        std::memcpy(bytes.data() + 12, &address.v4.sin_addr, 4);
    }
    return bytes;
}

// The port of an address of either family.
inline std::uint16_t PortOf(const SocketAddress& address) {
    return ntohs(address.any.sa_family == AF_INET6 ? address.v6.sin6_port : address.v4.sin_port);
}

}  // namespace platform::sockets_common
