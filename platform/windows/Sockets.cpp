#include "platform/Sockets.h"

#include <climits>
#include <mutex>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace platform {
namespace {

// The largest receive buffer we ask for: bursts wait in the system instead
// of being dropped while the main thread is busy.
constexpr int WantedReceiveBuffer = 32 * 1024 * 1024;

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

sockaddr_in AnyAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return address;
}

Peer PeerOf(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr copy = address.sin_addr;
    ::inet_ntop(AF_INET, &copy, text, sizeof text);
    return Peer{text, ntohs(address.sin_port)};
}

SOCKET OpenSocket(int type, int protocol) {
    StartWinsock();
    SOCKET handle = ::socket(AF_INET, type, protocol);
    if (handle == INVALID_SOCKET) ThrowLastError();
    return handle;
}

int Capped(std::size_t capacity) { return capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity); }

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

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_), closed_(other.closed_.load()) {
    other.handle_ = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0 && !closed_) ::closesocket(Native(*this));
        handle_ = other.handle_;
        closed_ = other.closed_.load();
        other.handle_ = -1;
    }
    return *this;
}

Socket::~Socket() {
    if (handle_ >= 0 && !closed_) ::closesocket(Native(*this));
}

bool Socket::IsOpen() const noexcept { return handle_ >= 0 && !closed_; }

long long Socket::Handle() const noexcept { return handle_; }

void Socket::Close() noexcept {
    if (handle_ < 0 || closed_.exchange(true)) return;
    // Only closesocket wakes a thread blocked in recvfrom, recv or accept on
    // Windows (shutdown does not); that call then fails at once and finds
    // the socket closed.
    ::closesocket(Native(*this));
}

int MaxUdpDatagramSize() { return 65507; }

Socket OpenUdpSocket(std::uint16_t port) {
    Socket socket(Stored(OpenSocket(SOCK_DGRAM, IPPROTO_UDP)));
    SOCKET handle = Native(socket);
    int size = WantedReceiveBuffer;
    ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    // No other socket may share the port, not even one that asks for it with
    // SO_REUSEADDR. (SO_REUSEADDR itself would let two receivers share it.)
    BOOL exclusive = TRUE;
    ::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in address = AnyAddress(port);
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ThrowLastError();
    return socket;
}

namespace {

// One datagram from the socket; false once the socket has been closed.
bool ReceiveOne(Socket& socket, char* buffer, std::size_t capacity, ReceivedDatagram& datagram) {
    sockaddr_in sender{};
    int senderLength = sizeof sender;
    int length = ::recvfrom(Native(socket), buffer, Capped(capacity), 0, reinterpret_cast<sockaddr*>(&sender),
                            &senderLength);
    // After a close from the stop, any error (WSAEINTR, WSAENOTSOCK, ...) means closed.
    if (!socket.IsOpen()) return false;
    datagram = ReceivedDatagram{};
    if (length == SOCKET_ERROR) {
        datagram.outcome = ::WSAGetLastError() == WSAEMSGSIZE ? ReceiveOutcome::Truncated : ReceiveOutcome::Failed;
    } else if (length == 0) {
        datagram.outcome = ReceiveOutcome::Empty;
    } else {
        datagram.outcome = ReceiveOutcome::Datagram;
        datagram.length = static_cast<std::size_t>(length);
        datagram.from = PeerOf(sender);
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

Socket OpenTcpListener(std::uint16_t port) {
    Socket socket(Stored(OpenSocket(SOCK_STREAM, IPPROTO_TCP)));
    SOCKET handle = Native(socket);
    // Neither SO_REUSEADDR (it would let a second listener share the port)
    // nor SO_EXCLUSIVEADDRUSE (it refuses a restart while old connections sit
    // in TIME_WAIT): by default Windows binds over TIME_WAIT and refuses a
    // live listener.
    sockaddr_in address = AnyAddress(port);
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ThrowLastError();
    if (::listen(handle, SOMAXCONN) != 0) ThrowLastError();
    return socket;
}

Socket AcceptConnection(Socket& listener, Peer& from) {
    for (;;) {
        sockaddr_in peer{};
        int length = sizeof peer;
        SOCKET handle = ::accept(Native(listener), reinterpret_cast<sockaddr*>(&peer), &length);
        if (handle != INVALID_SOCKET) {
            from = PeerOf(peer);
            // Urgent data stays in the stream, byte for byte where it was sent.
            BOOL inLine = TRUE;
            ::setsockopt(handle, SOL_SOCKET, SO_OOBINLINE, reinterpret_cast<const char*>(&inLine), sizeof inLine);
            return Socket(Stored(handle));
        }
        int error = ::WSAGetLastError();
        if (!listener.IsOpen()) throw SocketError(error);
        // A connection that went away before we took it is not our failure.
        if (error == WSAEINTR || error == WSAECONNRESET) continue;
        throw SocketError(error);
    }
}

std::uint16_t BoundPort(const Socket& socket) {
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(Native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

std::size_t ReceiveStream(Socket& socket, char* buffer, std::size_t capacity) {
    for (;;) {
        int length = ::recv(Native(socket), buffer, Capped(capacity), 0);
        if (length >= 0) return static_cast<std::size_t>(length);
        int error = ::WSAGetLastError();
        if (error == WSAEINTR && socket.IsOpen()) continue;
        throw SocketError(error);
    }
}

}  // namespace platform
