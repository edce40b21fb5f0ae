// Inside the platform layer: what the POSIX and the Windows sockets share,
// and the few calls each platform's Sockets.cpp makes in its own way.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace platform::sockets_common {

// Windows' SOCKET is stored in a long long, INVALID_SOCKET (all bits set)
// then -1, every Socket's "none".
#ifdef _WIN32
using NativeSocket = SOCKET;
inline int LastError() noexcept { return ::WSAGetLastError(); }
constexpr int InterruptedCall = WSAEINTR;
constexpr int CallWouldWait = WSAEWOULDBLOCK;
#else
using NativeSocket = int;
inline int LastError() noexcept { return errno; }
constexpr int InterruptedCall = EINTR;
constexpr int CallWouldWait = EWOULDBLOCK;
#endif

inline NativeSocket Native(const Socket& socket) { return static_cast<NativeSocket>(socket.Handle()); }

[[noreturn]] inline void ThrowLastError() { throw SocketError(LastError()); }

// Each platform's own. NewSocket gives -1 where none can be had; ZoneName
// names a scope id as the platform's own tools show it; ProbeWhileIdle
// leaves the system's own values where an option is missing, so nothing
// there refuses a connection.
long long NewSocket(int family, int type, int protocol);
void PrepareToBind(const Socket& socket, int type);
std::string ZoneName(std::uint32_t scopeId);
void ProbeWhileIdle(NativeSocket socket);

// Windows' calls take a length as an int.
inline int Capped(std::size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

// Windows takes an option's value as a char pointer, POSIX as any pointer.
template <typename Value>
int SetOption(NativeSocket socket, int level, int name, const Value& value) {
    return ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// The receive buffer we ask for: bursts wait in the system instead of being
// dropped while the main thread is busy. The system may grant less.
constexpr int WantedReceiveBuffer = 32 * 1024 * 1024;

union SocketAddress {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
};

// `v4` in host order; gives the address's length, as bind and connect take it.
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

inline int LoopbackAddress(int family, std::uint16_t port, SocketAddress& address) {
    return AddressAt(family, in6addr_loopback, INADDR_LOOPBACK, port, address);
}

// 127.0.0.2, for tests of the address a receiver listens on and of the
// senders it takes.
inline int SecondLoopbackAddress(std::uint16_t port, SocketAddress& address) {
    return AddressAt(AF_INET, in6addr_loopback, INADDR_LOOPBACK + 1, port, address);
}

inline std::uint16_t PortOf(const SocketAddress& address) {
    return ntohs(address.any.sa_family == AF_INET6 ? address.v6.sin6_port : address.v4.sin_port);
}

// Failed where the receive failed (`length` < 0) or the sender's address
// finds no memory.
void Classify(ReceivedDatagram& datagram, bool truncated, long long length, const SocketAddress& sender);

// Takes over an accepted connection's `handle` and sets its options;
// `from` gets its sender. Throws std::bad_alloc, the connection reset.
Socket Accepted(long long handle, const SocketAddress& peer, Peer& from);

// One recv: false when it would wait (with MSG_DONTWAIT); else true with
// `received` taken, 0 at the peer's orderly close and once receiving is shut.
bool Receive(Socket& socket, char* buffer, std::size_t capacity, int flags, std::size_t& received);

}  // namespace platform::sockets_common
