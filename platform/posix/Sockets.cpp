#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// Dotted decimal by hand: inet_ntop formats through sprintf, which shows
// in the cost of every datagram.
Peer PeerOf(const sockaddr_in& address) {
    std::uint32_t host = ntohl(address.sin_addr.s_addr);
    char text[16];
    char* next = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned part = (host >> shift) & 0xFF;
        if (part >= 100) *next++ = static_cast<char>('0' + part / 100);
        if (part >= 10) *next++ = static_cast<char>('0' + part / 10 % 10);
        *next++ = static_cast<char>('0' + part % 10);
        if (shift > 0) *next++ = '.';
    }
    return Peer{std::string(text, next), ntohs(address.sin_port)};
}

int Descriptor(const Socket& socket) { return static_cast<int>(socket.Handle()); }

// A descriptor held back for the moment the process has no other: closed,
// it lets the listener take a waiting connection and close it at once, so
// its sender learns that it was refused instead of waiting unserved. Used
// by the accepting thread only, once the listener is open.
int spareDescriptor = -1;

void HoldSpareDescriptor() {
    if (spareDescriptor < 0) spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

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

std::size_t ReceiveDatagrams(Socket& socket, char* buffers, std::size_t capacity, ReceivedDatagram* received,
                             std::size_t count) {
    constexpr std::size_t MostAtOnce = 64;
    if (count > MostAtOnce) count = MostAtOnce;
    sockaddr_in senders[MostAtOnce];
    iovec pieces[MostAtOnce];
    mmsghdr messages[MostAtOnce];
    for (std::size_t i = 0; i < count; ++i) {
        pieces[i] = {buffers + i * capacity, capacity};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int taken;
    do {
        // One call takes what a burst has queued: the kernel's queue is
        // emptied in fewer steps than datagrams.
        taken = ::recvmmsg(Descriptor(socket), messages, static_cast<unsigned>(count), MSG_WAITFORONE, nullptr);
    } while (taken < 0 && errno == EINTR);
    if (!socket.IsOpen()) return 0;
    if (taken <= 0) {
        received[0] = ReceivedDatagram{};
        return 1;
    }
    for (int i = 0; i < taken; ++i) {
        ReceivedDatagram& datagram = received[i];
        const mmsghdr& message = messages[i];
        if (message.msg_hdr.msg_flags & MSG_TRUNC) {
            datagram.outcome = ReceiveOutcome::Truncated;
        } else if (message.msg_len == 0) {
            datagram.outcome = ReceiveOutcome::Empty;
        } else {
            datagram.outcome = ReceiveOutcome::Datagram;
            datagram.length = message.msg_len;
            datagram.from = PeerOf(senders[i]);
        }
    }
    return static_cast<std::size_t>(taken);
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
    HoldSpareDescriptor();
    return socket;
}

Socket AcceptConnection(Socket& listener, Peer& from) {
    for (;;) {
        HoldSpareDescriptor();
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int descriptor = ::accept4(Descriptor(listener), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (descriptor >= 0) {
            from = PeerOf(peer);
            // Urgent data stays in the stream, byte for byte where it was sent.
            int inLine = 1;
            ::setsockopt(descriptor, SOL_SOCKET, SO_OOBINLINE, &inLine, sizeof inLine);
            return Socket(descriptor);
        }
        // A connection that went away before we took it is not our failure.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && spareDescriptor >= 0) {
            // Out of descriptors: the waiting connection is refused.
            ::close(spareDescriptor);
            spareDescriptor = -1;
            int refused = ::accept4(Descriptor(listener), nullptr, nullptr, SOCK_CLOEXEC);
            if (refused >= 0) {
                // A reset, not an orderly end: nothing of it was read.
                linger reset{1, 0};
                ::setsockopt(refused, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                ::close(refused);
            }
            HoldSpareDescriptor();
            continue;
        }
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
