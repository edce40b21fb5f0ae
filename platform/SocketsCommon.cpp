#include "platform/SocketsCommon.h"

#include <new>
#include <utility>

#include "platform/AddressText.h"

namespace platform {

using namespace sockets_common;

namespace {

// A socket of `family`, the caller's; false where none can be had.
bool Opened(int family, int type, int protocol, Socket& socket) {
    long long handle = NewSocket(family, type, protocol);
    if (handle >= 0) socket = Socket(handle);
    return handle >= 0;
}

// One dual-stack socket where the host has IPv6, IPv4's own where it has
// not or the socket cannot take IPv4 too: a port held by another socket on
// IPv4 alone then fails the bind with "address in use", as IPv4's did.
Socket OpenBound(int type, int protocol, const ListenAddress& on, std::uint16_t port) {
    Socket socket;
    static const std::uint8_t ipv4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    int family = on.any || std::memcmp(on.bytes.data(), ipv4Mapped, 12) != 0 ? AF_INET6 : AF_INET;
    bool opened = Opened(family, type, protocol, socket);
    if (on.any) {
        // Said even where it is the default: net.ipv6.bindv6only may differ.
        if (!opened || SetOption(Native(socket), IPPROTO_IPV6, IPV6_V6ONLY, 0) != 0) {
            family = AF_INET;
            opened = Opened(AF_INET, type, protocol, socket);
        }
    } else if (opened && family == AF_INET6) {
        SetOption(Native(socket), IPPROTO_IPV6, IPV6_V6ONLY, 1);
    }
    if (!opened) ThrowLastError();
    PrepareToBind(socket, type);
    SocketAddress address;
    int length = AddressAt(family, in6addr_any, INADDR_ANY, port, address);
    if (!on.any && family == AF_INET6) std::memcpy(&address.v6.sin6_addr, on.bytes.data(), 16);
    if (!on.any && family == AF_INET) std::memcpy(&address.v4.sin_addr, on.bytes.data() + 12, 4);
    if (::bind(Native(socket), &address.any, length) != 0) ThrowLastError();
    return socket;
}

Peer PeerOf(const SocketAddress& address) {
    Peer peer;
    peer.port = PortOf(address);
    if (address.any.sa_family == AF_INET6) {
        std::memcpy(peer.bytes.data(), &address.v6.sin6_addr, 16);
        peer.address = address_text::Ipv6Text(peer.bytes, address.v6.sin6_scope_id, ZoneName);
    } else {
        peer.bytes[10] = peer.bytes[11] = 0xff;
        std::memcpy(peer.bytes.data() + 12, &address.v4.sin_addr, 4);
        peer.address = address_text::Ipv4Text(ntohl(address.v4.sin_addr.s_addr));
    }
    return peer;
}

}  // namespace

Socket::Socket(Socket&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      interrupted_(other.interrupted_.load()),
      receivingShut_(other.receivingShut_.load()) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) Release(handle_);
        handle_ = std::exchange(other.handle_, -1);
        interrupted_ = other.interrupted_.load();
        receivingShut_ = other.receivingShut_.load();
    }
    return *this;
}

Socket::~Socket() {
    if (handle_ >= 0) Release(handle_);
}

void Socket::Interrupt() noexcept {
    if (handle_ >= 0 && !interrupted_.exchange(true)) ShutDown(handle_, true);
}

void Socket::ShutReceiving() noexcept {
    if (handle_ >= 0 && !receivingShut_.exchange(true)) ShutDown(handle_, false);
}

void Socket::ResetWhenReleased() noexcept {
    if (handle_ >= 0) SetOption(Native(*this), SOL_SOCKET, SO_LINGER, linger{1, 0});
}

Socket OpenUdpSocket(std::uint16_t port, const ListenAddress& on) { return OpenBound(SOCK_DGRAM, IPPROTO_UDP, on, port); }

Socket OpenTcpListener(std::uint16_t port, const ListenAddress& on) {
    Socket socket = OpenBound(SOCK_STREAM, IPPROTO_TCP, on, port);
    if (::listen(Native(socket), SOMAXCONN) != 0) ThrowLastError();
    return socket;
}

std::uint16_t BoundPort(const Socket& socket) {
    SocketAddress address{};
    socklen_t length = sizeof address;
    if (::getsockname(Native(socket), &address.any, &length) != 0) return 0;
    return PortOf(address);
}

std::size_t ReceiveStream(Socket& socket, char* buffer, std::size_t capacity) {
    std::size_t received;
    Receive(socket, buffer, capacity, 0, received);
    return received;
}

bool WaitForStream(Socket& socket) {
    char byte;
    std::size_t received;
    Receive(socket, &byte, 1, MSG_PEEK, received);
    return received > 0;
}

namespace sockets_common {

void Classify(ReceivedDatagram& datagram, bool truncated, long long length, const SocketAddress& sender) {
    if (truncated) {
        datagram.outcome = ReceiveOutcome::Truncated;
    } else if (length < 0) {
        datagram.outcome = ReceiveOutcome::Failed;
    } else if (length == 0) {
        datagram.outcome = ReceiveOutcome::Empty;
    } else {
        try {
            datagram.from = PeerOf(sender);
            datagram.outcome = ReceiveOutcome::Datagram;
            datagram.length = static_cast<std::size_t>(length);
        } catch (const std::bad_alloc&) {
            datagram.outcome = ReceiveOutcome::Failed;  // dropped: no room for its sender
        }
    }
}

Socket Accepted(long long handle, const SocketAddress& peer, Peer& from) {
    Socket connection(handle);
    try {
        from = PeerOf(peer);
    } catch (const std::bad_alloc&) {
        connection.ResetWhenReleased();
        throw;
    }
    // Urgent data stays in the stream, byte for byte where it was sent.
    SetOption(Native(connection), SOL_SOCKET, SO_OOBINLINE, 1);
    ProbeWhileIdle(Native(connection));
    return connection;
}

bool Receive(Socket& socket, char* buffer, std::size_t capacity, int flags, std::size_t& received) {
    received = 0;
    for (;;) {
        if (socket.ReceivingShut()) return true;
        auto length = ::recv(Native(socket), buffer, Capped(capacity), flags);
        if (length >= 0) {
            received = static_cast<std::size_t>(length);
            return true;
        }
        int error = LastError();
        // Windows wakes a receive for ShutReceiving only by failing it.
        if (socket.ReceivingShut()) return true;
        if (error == CallWouldWait) return false;
        if (error != InterruptedCall || !socket.IsOpen()) throw SocketError(error);
    }
}

}  // namespace sockets_common

}  // namespace platform
