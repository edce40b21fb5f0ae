#include "platform/Sockets.h"

#include "platform/SocketsCommon.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include "platform/AddressText.h"

namespace platform {
namespace {

using sockets_common::BytesOf;
using sockets_common::FamilyOf;
using sockets_common::ListenAddressAt;
using sockets_common::PortOf;
using sockets_common::SocketAddress;
using sockets_common::WantedReceiveBuffer;

// Windows Sockets must be started once per process before the first call;
// the process end cleans up.
void StartWinsock() {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        // A failure shows at the first socket call (WSANOTINITIALISED).
        (void)::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

[[noreturn]] void ThrowLastError() { throw SocketError(::WSAGetLastError()); }

// A SOCKET is stored in a long long: INVALID_SOCKET (all bits set) becomes
// -1, the value every Socket uses for "none".
SOCKET Native(const Socket& socket) { return static_cast<SOCKET>(socket.Handle()); }
long long Stored(SOCKET handle) { return static_cast<long long>(handle); }

// A listening socket for both families where the system has IPv6: IPv4
// senders then arrive as IPv4-mapped addresses. Where no IPv6 socket can be
// had, or it cannot take IPv4 too, IPv4's socket of its own. Gives the
// family the socket is of. A socket for one address is of its family alone.
int OpenListeningSocket(int type, int protocol, const ListenAddress& on, Socket& socket) {
    StartWinsock();
    if (!on.any) {
        int family = FamilyOf(on);
        SOCKET handle = ::socket(family, type, protocol);
        if (handle == INVALID_SOCKET) ThrowLastError();
        socket = Socket(Stored(handle));
        DWORD only = 1;
        if (family == AF_INET6) {
            ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
        }
        return family;
    }
    SOCKET handle = ::socket(AF_INET6, type, protocol);
    if (handle != INVALID_SOCKET) {
        socket = Socket(Stored(handle));
        DWORD off = 0;
        if (::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off) == 0) {
            return AF_INET6;
        }
    }
    handle = ::socket(AF_INET, type, protocol);
    if (handle == INVALID_SOCKET) ThrowLastError();
    socket = Socket(Stored(handle));
    return AF_INET;
}

// All local addresses of the family (of both, for a dual-stack socket), or
// `on`. A port held by another socket on IPv4 alone makes the bind fail
// with WSAEADDRINUSE, as it did IPv4's.
void Bind(const Socket& socket, int family, const ListenAddress& on, std::uint16_t port) {
    SocketAddress address;
    int length = ListenAddressAt(family, on, port, address);
    if (::bind(Native(socket), &address.any, length) != 0) ThrowLastError();
}

Peer PeerOf(const SocketAddress& address) {
    if (address.any.sa_family == AF_INET6) {
        address_text::Ipv6Bytes bytes;
        std::memcpy(bytes.data(), &address.v6.sin6_addr, bytes.size());
        // Windows names zones by their number ("fe80::1%12"), as its own tools show them.
        return Peer{address_text::Ipv6Text(bytes, address.v6.sin6_scope_id, address_text::ZoneNumber),
                    ntohs(address.v6.sin6_port), BytesOf(address)};
    }
    return Peer{address_text::Ipv4Text(ntohl(address.v4.sin_addr.s_addr)), ntohs(address.v4.sin_port),
                BytesOf(address)};
}

int Capped(std::size_t capacity) { return capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity); }

// Options of Windows 10 that MinGW's headers do not name; an older system
// refuses them, and its own values stand.
constexpr int TcpMaxRetransmissionSeconds = 5;  // TCP_MAXRT
constexpr int TcpKeepaliveCount = 16;           // TCP_KEEPCNT

// Keepalive probes and the limit of unacknowledged time (see
// KeepaliveIdleSeconds); nothing here refuses a connection.
void ProbeWhileIdle(SOCKET handle) {
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = KeepaliveIdleSeconds * 1000u;
    values.keepaliveinterval = KeepaliveIntervalSeconds * 1000u;
    DWORD returned = 0;
    ::WSAIoctl(handle, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
    DWORD probes = KeepaliveProbes;
    ::setsockopt(handle, IPPROTO_TCP, TcpKeepaliveCount, reinterpret_cast<const char*>(&probes), sizeof probes);
    DWORD unacknowledged = UnacknowledgedLimitSeconds;
    ::setsockopt(handle, IPPROTO_TCP, TcpMaxRetransmissionSeconds, reinterpret_cast<const char*>(&unacknowledged),
                 sizeof unacknowledged);
}

}  // namespace

bool SocketError::AddressInUse() const noexcept { return number_ == WSAEADDRINUSE; }

bool SocketError::NoSocketAvailable() const noexcept {
    return number_ == WSAEMFILE || number_ == WSAENOBUFS || number_ == WSA_NOT_ENOUGH_MEMORY ||
           number_ == WSAEAFNOSUPPORT;
}

std::string SocketError::Description() const {
    char* text = nullptr;
    auto format = [&](DWORD language) {
        return ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                    FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                nullptr, static_cast<DWORD>(number_), language, reinterpret_cast<char*>(&text), 0,
                                nullptr);
    };
    // English, whatever the operator's settings, where the system has it.
    DWORD length = format(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (length == 0) length = format(MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
    if (length == 0 || text == nullptr) return "Unknown error " + std::to_string(number_);
    std::string description(text, length);
    ::LocalFree(text);
    // The system's texts end with a point and CR LF; the message adds its own.
    while (!description.empty() && (description.back() == '\n' || description.back() == '\r' ||
                                    description.back() == ' ' || description.back() == '.')) {
        description.pop_back();
    }
    return description;
}

void Socket::Release(long long handle) noexcept { ::closesocket(static_cast<SOCKET>(handle)); }

void Socket::Interrupt() noexcept {
    if (handle_ < 0 || interrupted_.exchange(true)) return;
    // shutdown alone does not wake a thread blocked in recvfrom, recv or
    // accept on Windows; cancelling the socket's pending operations does,
    // without giving the handle back: that waits for the owner, so the
    // waking thread never meets a handle the system has given to another
    // socket. The woken call fails and finds the socket interrupted.
    ::shutdown(Native(*this), SD_BOTH);
    ::CancelIoEx(reinterpret_cast<HANDLE>(Native(*this)), nullptr);
}

void Socket::ShutReceiving() noexcept {
    if (handle_ < 0 || receivingShut_.exchange(true)) return;
    // As with Interrupt, only the cancel wakes a waiting recv; it then fails
    // and ReceiveStream, finding the receiving shut, gives 0.
    ::shutdown(Native(*this), SD_RECEIVE);
    ::CancelIoEx(reinterpret_cast<HANDLE>(Native(*this)), nullptr);
}

void Socket::ResetWhenReleased() noexcept {
    if (handle_ < 0) return;
    linger reset{1, 0};
    ::setsockopt(Native(*this), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
}

Socket OpenUdpSocket(std::uint16_t port, const ListenAddress& on) {
    Socket socket;
    int family = OpenListeningSocket(SOCK_DGRAM, IPPROTO_UDP, on, socket);
    SOCKET handle = Native(socket);
    int size = WantedReceiveBuffer;
    ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    // No other socket may share the port, not even one that asks for it with
    // SO_REUSEADDR. (SO_REUSEADDR itself would let two receivers share it.)
    BOOL exclusive = TRUE;
    ::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    Bind(socket, family, on, port);
    return socket;
}

namespace {

// One datagram from the socket; false once the socket has been interrupted.
bool ReceiveOne(Socket& socket, char* buffer, std::size_t capacity, ReceivedDatagram& datagram) {
    SocketAddress sender{};
    int senderLength = sizeof sender;
    int length = ::recvfrom(Native(socket), buffer, Capped(capacity), 0, &sender.any, &senderLength);
    // After a close from the stop, any error (WSAEINTR, WSAENOTSOCK, ...) means closed.
    if (!socket.IsOpen()) return false;
    datagram = ReceivedDatagram{};
    if (length == SOCKET_ERROR) {
        datagram.outcome = ::WSAGetLastError() == WSAEMSGSIZE ? ReceiveOutcome::Truncated : ReceiveOutcome::Failed;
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
    return true;
}

// Whether a datagram (an empty one too) is waiting, without waiting for one.
bool DatagramWaiting(const Socket& socket) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(socket), &readable);
    timeval none{0, 0};
    return ::select(0, &readable, nullptr, nullptr, &none) == 1;
}

}  // namespace

std::size_t ReceiveDatagrams(Socket& socket, char* buffers, std::size_t capacity, ReceivedDatagram* received,
                             std::size_t count) {
    if (count == 0) return 0;
    // Windows has no call that takes several datagrams at once: the first
    // one is waited for, the others only taken while they are queued.
    if (!ReceiveOne(socket, buffers, capacity, received[0])) return 0;
    std::size_t taken = 1;
    while (taken < count && DatagramWaiting(socket)) {
        if (!ReceiveOne(socket, buffers + taken * capacity, capacity, received[taken])) return 0;
        ++taken;
    }
    return taken;
}

Socket OpenTcpListener(std::uint16_t port, const ListenAddress& on) {
    Socket socket;
    int family = OpenListeningSocket(SOCK_STREAM, IPPROTO_TCP, on, socket);
    SOCKET handle = Native(socket);
    // Neither SO_REUSEADDR (it would let a second listener share the port)
    // nor SO_EXCLUSIVEADDRUSE (it refuses a restart while old connections sit
    // in TIME_WAIT): by default Windows binds over TIME_WAIT and refuses a
    // live listener.
    Bind(socket, family, on, port);
    if (::listen(handle, SOMAXCONN) != 0) ThrowLastError();
    return socket;
}

Socket AcceptConnection(Socket& listener, Peer& from, const std::function<void()>&) {
    for (;;) {
        SocketAddress peer{};
        int length = sizeof peer;
        SOCKET handle = ::accept(Native(listener), &peer.any, &length);
        if (handle != INVALID_SOCKET) {
            Socket connection(Stored(handle));
            try {
                from = PeerOf(peer);
            } catch (const std::bad_alloc&) {
                connection.ResetWhenReleased();
                throw;
            }
            // Urgent data stays in the stream, byte for byte where it was sent.
            BOOL inLine = TRUE;
            ::setsockopt(handle, SOL_SOCKET, SO_OOBINLINE, reinterpret_cast<const char*>(&inLine), sizeof inLine);
            ProbeWhileIdle(handle);
            return connection;
        }
        int error = ::WSAGetLastError();
        if (!listener.IsOpen()) throw SocketError(error);
        // A connection that went away before we took it is not our failure.
        if (error == WSAEINTR || error == WSAECONNRESET) continue;
        throw SocketError(error);
    }
}

std::uint16_t BoundPort(const Socket& socket) {
    SocketAddress address{};
    int length = sizeof address;
    if (::getsockname(Native(socket), &address.any, &length) != 0) return 0;
    return PortOf(address);
}

std::size_t ReceiveStream(Socket& socket, char* buffer, std::size_t capacity) {
    for (;;) {
        if (socket.ReceivingShut()) return 0;
        int length = ::recv(Native(socket), buffer, Capped(capacity), 0);
        if (length >= 0) return static_cast<std::size_t>(length);
        int error = ::WSAGetLastError();
        if (socket.ReceivingShut()) return 0;  // the cancel of ShutReceiving
        if (error == WSAEINTR && socket.IsOpen()) continue;
        throw SocketError(error);
    }
}

bool ReceiveArrived(Socket& socket, char* buffer, std::size_t capacity, std::size_t& received) {
    // Windows has no receive that declines to wait without the socket made
    // non-blocking, and a non-blocking socket would need a wait of its own
    // that Interrupt's cancel does not end. Asking what is there costs a
    // call more per receive here. A failure, or a close, shows at the
    // receive that follows.
    u_long waiting = 0;
    if (::ioctlsocket(Native(socket), FIONREAD, &waiting) != 0 || waiting == 0) return false;
    received = ReceiveStream(socket, buffer, capacity);
    return true;
}

bool WaitForStream(Socket& socket) {
    for (;;) {
        if (socket.ReceivingShut()) return false;
        char byte;
        int length = ::recv(Native(socket), &byte, 1, MSG_PEEK);
        if (length >= 0) return length > 0;
        int error = ::WSAGetLastError();
        if (socket.ReceivingShut()) return false;  // the cancel of ShutReceiving
        if (error == WSAEINTR && socket.IsOpen()) continue;
        throw SocketError(error);
    }
}

}  // namespace platform
