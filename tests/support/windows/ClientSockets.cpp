// The socket calls of ClientSockets.h and SocketHandles.h on Windows (Winsock).
#include "tests/support/ClientSockets.h"
#include "tests/support/SocketHandles.h"

#include "platform/SocketsCommon.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace platform::testing {

namespace {

using sockets_common::LoopbackAddress;
using sockets_common::SecondLoopbackAddress;
using sockets_common::PortOf;
using sockets_common::SocketAddress;

// A SOCKET kept in the header's long long: INVALID_SOCKET (all bits set)
// becomes -1, the value for "none".
SOCKET Native(long long handle) { return static_cast<SOCKET>(handle); }
// The inverse of Native. With "none" stored as -1, the methods below can test the sign alone.
long long Stored(SOCKET handle) { return static_cast<long long>(handle); }

// Winsock refuses socket calls until it is started, so the functions here that create sockets call
// this first; those that take a handle rely on it having happened. A failed start is not reported
// here but shows when socket fails.
void StartWinsock() {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        (void)::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

[[noreturn]] void Fail(const char* what, int number) {
    throw ClientSocketError(std::string(what) + ": Windows Sockets error " + std::to_string(number), number);
}

// Serves UDP and TCP alike. For a datagram socket connect sends nothing; it fixes the peer, so
// that send needs no address and errors from that peer come back to this socket. The caller owns
// the returned handle; on failure it is closed before the throw.
long long OpenConnected(int type, int protocol, std::uint16_t port, Loopback loopback) {
    StartWinsock();
    SocketAddress address;
    int length = loopback == Loopback::Ipv4Second
                     ? SecondLoopbackAddress(port, address)
                     : LoopbackAddress(loopback == Loopback::Ipv6 ? AF_INET6 : AF_INET, port, address);
    // The family comes from the address just filled in, so socket and address agree for IPv4 and
    // IPv6.
    SOCKET handle = ::socket(address.any.sa_family, type, protocol);
    if (handle == INVALID_SOCKET) Fail("socket", ::WSAGetLastError());
    if (loopback == Loopback::Ipv4Second) {
        // The source too, whatever the system would choose for it.
        SocketAddress source;
        // Port 0 leaves the source port to the system. The bind has to precede connect, which
        // would otherwise choose the source address itself.
        int sourceLength = SecondLoopbackAddress(0, source);
        if (::bind(handle, &source.any, sourceLength) != 0) {
            // Read before closesocket, which can replace the last error.
            int number = ::WSAGetLastError();
            ::closesocket(handle);
            Fail("bind", number);
        }
    }
    if (::connect(handle, &address.any, length) != 0) {
        int number = ::WSAGetLastError();
        ::closesocket(handle);
        Fail("connect", number);
    }
    return Stored(handle);
}

// Winsock takes lengths as int. A stream send of 3221225472 bytes is offered as 2147483647 first,
// and the loop in SendAll goes on with the rest.
int Capped(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

namespace socket_handles {

// Tells which port the system chose when a socket was bound to port 0 or bound implicitly by
// connect.
std::uint16_t LocalPort(long long handle) {
    SocketAddress address{};
    int length = sizeof address;
    if (::getsockname(Native(handle), &address.any, &length) != 0) Fail("getsockname", ::WSAGetLastError());
    return PortOf(address);
}

// Takes the handle by reference to write -1 back, so a second call does nothing and cannot close a
// handle value that Windows has reused.
void Close(long long& handle) noexcept {
    if (handle >= 0) {
        ::closesocket(Native(handle));
        handle = -1;
    }
}

long long BindAnyIpv4(bool stream, std::uint16_t port) {
    StartWinsock();
    SOCKET handle = ::socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, stream ? IPPROTO_TCP : IPPROTO_UDP);
    if (handle == INVALID_SOCKET) Fail("socket", ::WSAGetLastError());
    SocketAddress address{};
    int length = sockets_common::AddressAt(AF_INET, in6addr_any, INADDR_ANY, port, address);
    // Only a stream socket listens; a datagram socket can receive once it is bound.
    if (::bind(handle, &address.any, length) != 0 || (stream && ::listen(handle, 4) != 0)) {
        int number = ::WSAGetLastError();
        ::closesocket(handle);
        Fail("bind", number);
    }
    return Stored(handle);
}

void ResetOnClose(long long handle) noexcept {
    // Lingering switched on with a time of zero makes the later closesocket drop unsent data and
    // reset the connection instead of ending it in order. This only sets the option, so it must
    // come before Close.
    linger abort{};
    abort.l_onoff = 1;
    abort.l_linger = 0;
    ::setsockopt(Native(handle), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
}

}  // namespace socket_handles

// Covers UDP too, because UdpSender::Send turns the reset it sees into this same code.
bool ClientSocketError::ConnectionRefused() const noexcept { return number_ == WSAECONNREFUSED; }

UdpSender::UdpSender(std::uint16_t port, Loopback loopback)
    : handle_(OpenConnected(SOCK_DGRAM, IPPROTO_UDP, port, loopback)) {}

void UdpSender::Send(std::string_view datagram) {
    if (handle_ < 0) Fail("send", WSAENOTSOCK);
    for (;;) {
        int sent = ::send(Native(handle_), datagram.data(), Capped(datagram.size()), 0);
        // A datagram goes out whole or not at all, so there is no remainder to send.
        if (sent != SOCKET_ERROR) return;
        int number = ::WSAGetLastError();
        // On a datagram socket Windows reports an earlier "port unreachable"
        // as a reset: nobody listens there.
        if (number == WSAECONNRESET) Fail("send", WSAECONNREFUSED);
        // An interruption, a lack of buffers or a would-block is taken as passing, and the same
        // datagram is tried again; other errors throw.
        if (number != WSAEINTR && number != WSAENOBUFS && number != WSAEWOULDBLOCK) Fail("send", number);
    }
}

void UdpSender::SendEach(std::string_view bytes, std::size_t datagramSize) {
    // A size of zero would never shorten bytes, and the loop below would not end.
    if (datagramSize == 0) Fail("send", WSAEINVAL);
    // Windows has no call that sends several datagrams at once.
    while (!bytes.empty()) {
        // The last datagram may be shorter: 2500 bytes at a size of 1000 go out as 1000, 1000 and
        // 500.
        std::size_t size = std::min(datagramSize, bytes.size());
        Send(bytes.substr(0, size));
        bytes.remove_prefix(size);
    }
}

TcpConnection TcpConnection::Connect(std::uint16_t port, Loopback loopback) {
    TcpConnection connection(OpenConnected(SOCK_STREAM, IPPROTO_TCP, port, loopback));
    // Tests send single short lines and expect them to leave at once.
    BOOL on = TRUE;
    ::setsockopt(Native(connection.handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return connection;
}

void TcpConnection::SendAll(std::string_view bytes) {
    if (handle_ < 0) Fail("send", WSAENOTSOCK);
    while (!bytes.empty()) {
        // A stream send may accept only part of the text; what it took is cut off the front and
        // the rest is offered again.
        int sent = ::send(Native(handle_), bytes.data(), Capped(bytes.size()), 0);
        if (sent == SOCKET_ERROR) {
            int number = ::WSAGetLastError();
            if (number == WSAEINTR) continue;
            Fail("send", number);
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void TcpConnection::SendUrgent(char byte) {
    if (handle_ < 0) Fail("send", WSAENOTSOCK);
    // MSG_OOB marks the byte as TCP urgent data, outside the normal stream order for a receiver
    // that does not read it inline.
    while (::send(Native(handle_), &byte, 1, MSG_OOB) != 1) {
        int number = ::WSAGetLastError();
        if (number != WSAEINTR) Fail("send", number);
    }
}

// Gives nullopt when the time runs out and 0 when the peer has ended its side, so callers must
// tell the two apart. Other errors throw.
std::optional<std::size_t> TcpConnection::Receive(char* buffer, std::size_t capacity,
                                                  std::chrono::milliseconds timeout) {
    if (handle_ < 0) Fail("recv", WSAENOTSOCK);
    // A fixed point in time, so that retries after an interruption do not lengthen the total wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Rounded up so that a remaining 0.4 ms waits 1 ms rather than spinning with 0. A zero or
        // negative timeout still checks the socket once.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        long milliseconds = left.count() > 0 ? static_cast<long>(left.count()) : 0;
        // select overwrites the set, so it is filled anew on each turn.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(Native(handle_), &readable);
        // Splits into seconds and microseconds: 2500 ms becomes 2 and 500000.
        timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
        int ready = ::select(0, &readable, nullptr, nullptr, &wait);
        if (ready == SOCKET_ERROR) {
            int number = ::WSAGetLastError();
            if (number == WSAEINTR) continue;
            Fail("select", number);
        }
        if (ready == 0) return std::nullopt;
        int received = ::recv(Native(handle_), buffer, Capped(capacity), 0);
        if (received != SOCKET_ERROR) return static_cast<std::size_t>(received);
        int number = ::WSAGetLastError();
        // The socket can turn out to have nothing to read after all; the loop then waits again for
        // the time left.
        if (number != WSAEINTR && number != WSAEWOULDBLOCK) Fail("recv", number);
    }
}

}  // namespace platform::testing
