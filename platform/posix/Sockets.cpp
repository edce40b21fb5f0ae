#include "platform/Sockets.h"

#include "platform/SocketsCommon.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/AddressText.h"

namespace platform {
namespace {

using sockets_common::BytesOf;
using sockets_common::FamilyOf;
using sockets_common::ListenAddressAt;
using sockets_common::PortOf;
using sockets_common::SocketAddress;
using sockets_common::WantedReceiveBuffer;

[[noreturn]] void ThrowLastError() { throw SocketError(errno); }

int Descriptor(const Socket& socket) { return static_cast<int>(socket.Handle()); }

// A listening socket for both families where the host has IPv6: IPv4
// senders then arrive as IPv4-mapped addresses. Where no IPv6 socket can be
// had, or it cannot take IPv4 too, IPv4's socket of its own. Gives the
// family the socket is of. A socket for one address is of its family alone.
int OpenListeningSocket(int type, const ListenAddress& on, Socket& socket) {
    if (!on.any) {
        int family = FamilyOf(on);
        int descriptor = ::socket(family, type | SOCK_CLOEXEC, 0);
        if (descriptor < 0) ThrowLastError();
        socket = Socket(descriptor);
        int only = 1;
        if (family == AF_INET6) ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        return family;
    }
    int descriptor = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
    if (descriptor >= 0) {
        socket = Socket(descriptor);
        // Said even where it is the default: net.ipv6.bindv6only may differ.
        int off = 0;
        if (::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) return AF_INET6;
    }
    descriptor = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (descriptor < 0) ThrowLastError();
    socket = Socket(descriptor);
    return AF_INET;
}

// All local addresses of the family (of both, for a dual-stack socket), or
// `on`. A port held by another socket on IPv4 alone makes the bind fail
// with EADDRINUSE, as it did IPv4's.
void Bind(const Socket& socket, int family, const ListenAddress& on, std::uint16_t port) {
    SocketAddress address;
    int length = ListenAddressAt(family, on, port, address);
    if (::bind(Descriptor(socket), &address.any, length) != 0) ThrowLastError();
}

// The interface's name ("eth0"); empty when it has gone.
std::string InterfaceName(std::uint32_t scopeId) {
    char name[IF_NAMESIZE];
    return ::if_indextoname(scopeId, name) != nullptr ? std::string(name) : std::string();
}

Peer PeerOf(const SocketAddress& address) {
    if (address.any.sa_family == AF_INET6) {
        address_text::Ipv6Bytes bytes;
        std::memcpy(bytes.data(), &address.v6.sin6_addr, bytes.size());
        return Peer{address_text::Ipv6Text(bytes, address.v6.sin6_scope_id, InterfaceName),
                    ntohs(address.v6.sin6_port), BytesOf(address)};
    }
    return Peer{address_text::Ipv4Text(ntohl(address.v4.sin_addr.s_addr)), ntohs(address.v4.sin_port),
                BytesOf(address)};
}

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

void Socket::Release(long long handle) noexcept { ::close(static_cast<int>(handle)); }

void Socket::Interrupt() noexcept {
    if (handle_ < 0 || interrupted_.exchange(true)) return;
    // shutdown wakes a thread blocked in recvfrom or accept on Linux, where
    // close alone would leave it waiting.
    ::shutdown(static_cast<int>(handle_), SHUT_RDWR);
}

void Socket::ShutReceiving() noexcept {
    if (handle_ < 0 || receivingShut_.exchange(true)) return;
    // Wakes a thread blocked in recv, which then gives 0; the peer is told
    // nothing, and what it still sends is never read.
    ::shutdown(static_cast<int>(handle_), SHUT_RD);
}

void Socket::ResetWhenReleased() noexcept {
    if (handle_ < 0) return;
    linger reset{1, 0};
    ::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

Socket OpenUdpSocket(std::uint16_t port, const ListenAddress& on) {
    Socket socket;
    int family = OpenListeningSocket(SOCK_DGRAM, on, socket);
    int descriptor = Descriptor(socket);
    // As root the limit of net.core.rmem_max does not bind us; otherwise we
    // get as much as that limit allows.
    int size = WantedReceiveBuffer;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    Bind(socket, family, on, port);
    return socket;
}

std::size_t ReceiveDatagrams(Socket& socket, char* buffers, std::size_t capacity, ReceivedDatagram* received,
                             std::size_t count) {
    constexpr std::size_t MostAtOnce = 64;
    if (count > MostAtOnce) count = MostAtOnce;
    SocketAddress senders[MostAtOnce];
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
            try {
                datagram.from = PeerOf(senders[i]);
                datagram.outcome = ReceiveOutcome::Datagram;
                datagram.length = message.msg_len;
            } catch (const std::bad_alloc&) {
                datagram.outcome = ReceiveOutcome::Failed;  // dropped: no room for its sender
            }
        }
    }
    return static_cast<std::size_t>(taken);
}

Socket OpenTcpListener(std::uint16_t port, const ListenAddress& on) {
    Socket socket;
    int family = OpenListeningSocket(SOCK_STREAM, on, socket);
    int descriptor = Descriptor(socket);
    // Lets a restart bind while old connections sit in TIME_WAIT; a live
    // listener on the port still refuses us.
    int reuse = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    Bind(socket, family, on, port);
    if (::listen(descriptor, SOMAXCONN) != 0) ThrowLastError();
    HoldSpareDescriptor();
    return socket;
}

namespace {

// Out of descriptors: the spare makes room for a connection that comes
// within a moment. Once it is taken, the spare is held again; when that
// fails the process is still out of descriptors and the connection is
// refused (a reset, nothing of it read), else it is served: a connection
// that comes after others have closed is never refused. Gives the
// connection's descriptor, or -1.
int AcceptWithTheSpare(Socket& listener, SocketAddress& peer, const std::function<void()>& refused) {
    ::close(spareDescriptor);
    spareDescriptor = -1;
    int descriptor = -1;
    pollfd waiting{Descriptor(listener), POLLIN, 0};
    // accept fails at once without a free descriptor, whether or not a
    // connection waits; the short wait keeps the thread from spinning.
    if (::poll(&waiting, 1, 100) > 0) {
        socklen_t length = sizeof peer;
        descriptor = ::accept4(Descriptor(listener), &peer.any, &length, SOCK_CLOEXEC);
    }
    HoldSpareDescriptor();
    if (descriptor >= 0 && spareDescriptor < 0) {
        linger reset{1, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(descriptor);
        descriptor = -1;
        if (refused) refused();
        HoldSpareDescriptor();
    }
    return descriptor;
}

// Keepalive probes and the limit of unacknowledged time (see
// KeepaliveIdleSeconds). Where an option is missing the system's own
// values stand; nothing here refuses a connection.
void ProbeWhileIdle(int descriptor) {
    int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int idle = KeepaliveIdleSeconds, interval = KeepaliveIntervalSeconds, probes = KeepaliveProbes;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#ifdef TCP_USER_TIMEOUT
    // A peer that stops acknowledging (probes included) is given up after
    // as long as the probes take, not after the retransmissions' 15 minutes.
    unsigned int unacknowledged = UnacknowledgedLimitSeconds * 1000u;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged);
#endif
}

}  // namespace

Socket AcceptConnection(Socket& listener, Peer& from, const std::function<void()>& refused) {
    for (;;) {
        // An interrupted listener fails as accept on it fails, also while
        // no descriptor is free (when accept would only say that).
        if (!listener.IsOpen()) throw SocketError(EINVAL);
        HoldSpareDescriptor();
        SocketAddress peer{};
        socklen_t length = sizeof peer;
        int descriptor = ::accept4(Descriptor(listener), &peer.any, &length, SOCK_CLOEXEC);
        if (descriptor < 0) {
            // A connection that went away before we took it is not our failure.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno == EMFILE || errno == ENFILE) && spareDescriptor >= 0) {
                descriptor = AcceptWithTheSpare(listener, peer, refused);
                if (descriptor < 0) continue;
            } else {
                ThrowLastError();
            }
        }
        Socket connection(descriptor);
        try {
            from = PeerOf(peer);
        } catch (const std::bad_alloc&) {
            connection.ResetWhenReleased();
            throw;
        }
        // Urgent data stays in the stream, byte for byte where it was sent.
        int inLine = 1;
        ::setsockopt(descriptor, SOL_SOCKET, SO_OOBINLINE, &inLine, sizeof inLine);
        ProbeWhileIdle(descriptor);
        return connection;
    }
}

std::uint16_t BoundPort(const Socket& socket) {
    SocketAddress address{};
    socklen_t length = sizeof address;
    if (::getsockname(Descriptor(socket), &address.any, &length) != 0) return 0;
    return PortOf(address);
}

std::size_t ReceiveStream(Socket& socket, char* buffer, std::size_t capacity) {
    for (;;) {
        if (socket.ReceivingShut()) return 0;
        ssize_t length = ::recv(Descriptor(socket), buffer, capacity, 0);
        if (length >= 0) return static_cast<std::size_t>(length);
        if (errno == EINTR) continue;
        ThrowLastError();
    }
}

bool ReceiveArrived(Socket& socket, char* buffer, std::size_t capacity, std::size_t& received) {
    for (;;) {
        if (socket.ReceivingShut()) {
            received = 0;
            return true;
        }
        ssize_t length = ::recv(Descriptor(socket), buffer, capacity, MSG_DONTWAIT);
        if (length >= 0) {
            received = static_cast<std::size_t>(length);
            return true;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        if (errno == EINTR) continue;
        ThrowLastError();
    }
}

bool WaitForStream(Socket& socket) {
    for (;;) {
        if (socket.ReceivingShut()) return false;
        char byte;
        ssize_t length = ::recv(Descriptor(socket), &byte, 1, MSG_PEEK);
        if (length >= 0) return length > 0;
        if (errno == EINTR) continue;
        ThrowLastError();
    }
}

}  // namespace platform
