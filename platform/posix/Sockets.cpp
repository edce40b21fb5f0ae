#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// The largest receive buffer we ask for: bursts wait in the kernel instead
// of being dropped while the main thread is busy.
constexpr int WantedReceiveBuffer = 32 * 1024 * 1024;

[[noreturn]] void ThrowLastError() { throw SocketError(errno); }

sockaddr_in AnyAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return address;
}

Peer PeerOf(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return Peer{text, ntohs(address.sin_port)};
}

int Descriptor(const Socket& socket) { return static_cast<int>(socket.Handle()); }

}  // namespace

bool SocketError::AddressInUse() const noexcept { return number_ == EADDRINUSE; }

bool SocketError::NoSocketAvailable() const noexcept {
    return number_ == EMFILE || number_ == ENFILE || number_ == ENOBUFS || number_ == ENOMEM ||
           number_ == EAFNOSUPPORT;
}

std::string SocketError::Description() const {
    char buffer[256];
    // The C locale's texts are English, whatever the operator's settings.
    const char* text = ::strerror_r(number_, buffer, sizeof buffer);
    return text;
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_), closed_(other.closed_.load()) {
    other.handle_ = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        closed_ = other.closed_.load();
        other.handle_ = -1;
    }
    return *this;
}

Socket::~Socket() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool Socket::IsOpen() const noexcept { return handle_ >= 0 && !closed_; }

long long Socket::Handle() const noexcept { return handle_; }

void Socket::Close() noexcept {
    if (handle_ < 0 || closed_.exchange(true)) return;
    // shutdown wakes a thread blocked in recvfrom or accept on Linux, where
    // close alone would leave it waiting. The descriptor stays allocated
    // until the owner goes, so a waiting thread never reads a reused number.
    ::shutdown(static_cast<int>(handle_), SHUT_RDWR);
}

int MaxUdpDatagramSize() { return 65507; }

Socket OpenUdpSocket(std::uint16_t port) {
    int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) ThrowLastError();
    Socket socket(descriptor);
    // As root the limit of net.core.rmem_max does not bind us; otherwise we
    // get as much as that limit allows.
    int size = WantedReceiveBuffer;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in address = AnyAddress(port);
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ThrowLastError();
    return socket;
}

ReceiveOutcome ReceiveDatagram(Socket& socket, char* buffer, std::size_t capacity, std::size_t& received,
                               Peer& from) {
    sockaddr_in sender{};
    iovec piece{buffer, capacity};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    ssize_t length;
    do {
        length = ::recvmsg(Descriptor(socket), &message, 0);
    } while (length < 0 && errno == EINTR);
    if (!socket.IsOpen()) return ReceiveOutcome::Closed;
    if (length < 0) return ReceiveOutcome::Failed;
    if (message.msg_flags & MSG_TRUNC) return ReceiveOutcome::Truncated;
    if (length == 0) return ReceiveOutcome::Empty;
    received = static_cast<std::size_t>(length);
    from = PeerOf(sender);
    return ReceiveOutcome::Datagram;
}

Socket OpenTcpListener(std::uint16_t port) {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) ThrowLastError();
    Socket socket(descriptor);
    // Lets a restart bind while old connections sit in TIME_WAIT; a live
    // listener on the port still refuses us.
    int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = AnyAddress(port);
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ThrowLastError();
    if (::listen(descriptor, SOMAXCONN) != 0) ThrowLastError();
    return socket;
}

Socket AcceptConnection(Socket& listener, Peer& from) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int descriptor = ::accept4(Descriptor(listener), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (descriptor >= 0) {
            from = PeerOf(peer);
            return Socket(descriptor);
        }
        // A connection that went away before we took it is not our failure.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        ThrowLastError();
    }
}

std::uint16_t BoundPort(const Socket& socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(Descriptor(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

std::size_t ReceiveStream(Socket& socket, char* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t length = ::recv(Descriptor(socket), buffer, capacity, 0);
        if (length >= 0) return static_cast<std::size_t>(length);
        if (errno == EINTR) continue;
        ThrowLastError();
    }
}

}  // namespace platform
