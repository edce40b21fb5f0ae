// Sockets.h on Windows: Winsock, woken by cancelling a socket's pending calls.
#include "platform/Sockets.h"

#include "platform/SocketsCommon.h"

#include <mutex>

#include <mstcpip.h>
#include <windows.h>

#include "platform/AddressText.h"

namespace platform {

using namespace sockets_common;

namespace sockets_common {

long long NewSocket(int family, int type, int protocol) {
    // Started once before the first call; the process end cleans up.
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        // A failure shows at the first socket call (WSANOTINITIALISED).
        (void)::WSAStartup(MAKEWORD(2, 2), &data);
    });
    return static_cast<long long>(::socket(family, type, protocol));
}

void PrepareToBind(const Socket& socket, int type) {
    // Neither SO_REUSEADDR (a second listener could share the port) nor
    // SO_EXCLUSIVEADDRUSE (it refuses a restart over TIME_WAIT) for a stream
    // socket: by default Windows binds over TIME_WAIT and refuses a live one.
    if (type != SOCK_DGRAM) return;
    SetOption(Native(socket), SOL_SOCKET, SO_RCVBUF, WantedReceiveBuffer);
    // Not even a socket that asks with SO_REUSEADDR may share the port.
    SetOption(Native(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, BOOL{TRUE});
}

// Windows names zones by their number ("fe80::1%12"), as its own tools show them.
std::string ZoneName(std::uint32_t scopeId) { return address_text::ZoneNumber(scopeId); }

// Options of Windows 10 that MinGW's headers do not name; an older system
// refuses them, and its own values stand.
constexpr int TcpMaxRetransmissionSeconds = 5;  // TCP_MAXRT
constexpr int TcpKeepaliveCount = 16;           // TCP_KEEPCNT

void ProbeWhileIdle(SOCKET handle) {
    tcp_keepalive values{1, KeepaliveIdleSeconds * 1000u, KeepaliveIntervalSeconds * 1000u};
    DWORD returned = 0;
    ::WSAIoctl(handle, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
    SetOption(handle, IPPROTO_TCP, TcpKeepaliveCount, DWORD{KeepaliveProbes});
    SetOption(handle, IPPROTO_TCP, TcpMaxRetransmissionSeconds, DWORD{UnacknowledgedLimitSeconds});
}

}  // namespace sockets_common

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
    description.erase(description.find_last_not_of("\r\n .") + 1);
    return description;
}

void Socket::Release(long long handle) noexcept { ::closesocket(static_cast<SOCKET>(handle)); }

void Socket::ShutDown(long long handle, bool bothWays) noexcept {
    // shutdown alone does not wake a thread blocked in recvfrom, recv or
    // accept on Windows; cancelling the socket's pending operations does,
    // without giving the handle back to the system before its owner goes.
    // The woken call fails, finds the socket interrupted or shut, gives 0.
    ::shutdown(static_cast<SOCKET>(handle), bothWays ? SD_BOTH : SD_RECEIVE);
    ::CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(handle)), nullptr);
}

namespace {

// An empty datagram counts too.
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
    // Windows has no call that takes several datagrams at once.
    std::size_t taken = 0;
    while (taken < count && (taken == 0 || DatagramWaiting(socket))) {
        SocketAddress sender{};
        int senderLength = sizeof sender;
        int length = ::recvfrom(Native(socket), buffers + taken * capacity, Capped(capacity), 0, &sender.any,
                                &senderLength);
        // After a close from the stop, any error (WSAEINTR, WSAENOTSOCK, ...) means closed.
        if (!socket.IsOpen()) return 0;
        Classify(received[taken++], length == SOCKET_ERROR && ::WSAGetLastError() == WSAEMSGSIZE, length, sender);
    }
    return taken;
}

Socket AcceptConnection(Socket& listener, Peer& from, const std::function<void()>&) {
    for (;;) {
        SocketAddress peer{};
        int length = sizeof peer;
        SOCKET handle = ::accept(Native(listener), &peer.any, &length);
        if (handle != INVALID_SOCKET) return Accepted(static_cast<long long>(handle), peer, from);
        int error = ::WSAGetLastError();
        // A connection that went away before we took it is not our failure.
        if (!listener.IsOpen() || (error != WSAEINTR && error != WSAECONNRESET)) throw SocketError(error);
    }
}

bool ReceiveArrived(Socket& socket, char* buffer, std::size_t capacity, std::size_t& received) {
    // Windows has no receive that declines to wait without the socket made
    // non-blocking, and a non-blocking socket would need a wait of its own
    // that Interrupt's cancel does not end: asking what is there costs a
    // call more per receive.
    u_long waiting = 0;
    if (::ioctlsocket(Native(socket), FIONREAD, &waiting) != 0 || waiting == 0) return false;
    received = ReceiveStream(socket, buffer, capacity);
    return true;
}

}  // namespace platform
