#include "platform/Sockets.h"

#include "platform/SocketsCommon.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

using sockets_common::PeerOf;
using sockets_common::WantedReceiveBuffer;

[[noreturn]] void ThrowLastError() { throw SocketError(errno); }

sockaddr_in AnyAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(sockets_common::AnyAddress);
    address.sin_port = htons(port);
    return address;
}

Peer PeerOf(const sockaddr_in& address) { return PeerOf(ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)); }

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

void Socket::Release(long long handle) noexcept { ::close(static_cast<int>(handle)); }

void Socket::Interrupt() noexcept {
    if (handle_ < 0 || interrupted_.exchange(true)) return;
    // shutdown wakes a thread blocked in recvfrom or accept on Linux, where
    // close alone would leave it waiting.
    ::shutdown(static_cast<int>(handle_), SHUT_RDWR);
}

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
