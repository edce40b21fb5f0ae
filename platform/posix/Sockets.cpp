// Sockets.h on POSIX: recvmmsg, accept4, and a spare descriptor for refusals.
#include "platform/Sockets.h"

#include "platform/SocketsCommon.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

using namespace sockets_common;

namespace sockets_common {

long long NewSocket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

void PrepareToBind(const Socket& socket, int type) {
    if (type == SOCK_DGRAM) {
        // As root the limit of net.core.rmem_max does not bind us; otherwise
        // we get as much as that limit allows.
        if (SetOption(Native(socket), SOL_SOCKET, SO_RCVBUFFORCE, WantedReceiveBuffer) != 0) {
            SetOption(Native(socket), SOL_SOCKET, SO_RCVBUF, WantedReceiveBuffer);
        }
    } else {
        // Lets a restart bind while old connections sit in TIME_WAIT; a live
        // listener on the port still refuses us.
        SetOption(Native(socket), SOL_SOCKET, SO_REUSEADDR, 1);
    }
}

// Empty when the interface has gone.
std::string ZoneName(std::uint32_t scopeId) {
    char name[IF_NAMESIZE];
    return ::if_indextoname(scopeId, name) != nullptr ? std::string(name) : std::string();
}

void ProbeWhileIdle(int descriptor) {
    SetOption(descriptor, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, KeepaliveIdleSeconds);
    SetOption(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, KeepaliveIntervalSeconds);
    SetOption(descriptor, IPPROTO_TCP, TCP_KEEPCNT, KeepaliveProbes);
#ifdef TCP_USER_TIMEOUT
    // A peer that stops acknowledging (probes included) is given up after
    // as long as the probes take, not after the retransmissions' 15 minutes.
    SetOption(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, UnacknowledgedLimitSeconds * 1000u);
#endif
}

}  // namespace sockets_common

namespace {

// Held back for the moment the process has no other descriptor: closed, it
// lets the listener take a waiting connection and refuse it, so its sender
// learns that at once instead of waiting unserved. The accepting thread's.
int spareDescriptor = -1;

void HoldSpareDescriptor() {
    if (spareDescriptor < 0) spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The spare makes room for a connection that comes within a moment. When
// the spare cannot be held again afterwards, the process is still out of
// descriptors and the connection is refused; else it is served, so one that
// comes after others have closed is never refused. Gives the descriptor, or -1.
int AcceptWithTheSpare(Socket& listener, SocketAddress& peer, const std::function<void()>& refused) {
    ::close(spareDescriptor);
    spareDescriptor = -1;
    int descriptor = -1;
    pollfd waiting{Native(listener), POLLIN, 0};
    // accept fails at once without a free descriptor, whether or not a
    // connection waits; the short wait keeps the thread from spinning.
    if (::poll(&waiting, 1, 100) > 0) {
        socklen_t length = sizeof peer;
        descriptor = ::accept4(Native(listener), &peer.any, &length, SOCK_CLOEXEC);
    }
    HoldSpareDescriptor();
    if (descriptor < 0 || spareDescriptor >= 0) return descriptor;
    Socket(descriptor).ResetWhenReleased();
    if (refused) refused();
    HoldSpareDescriptor();
    return -1;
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
    return ::strerror_r(number_, buffer, sizeof buffer);
}

void Socket::Release(long long handle) noexcept { ::close(static_cast<int>(handle)); }

void Socket::ShutDown(long long handle, bool bothWays) noexcept {
    // shutdown wakes a thread blocked in recvfrom, recv or accept on Linux,
    // where close alone would leave it waiting. Shut for receiving alone, the
    // peer is told nothing, and what it still sends is never read.
    ::shutdown(static_cast<int>(handle), bothWays ? SHUT_RDWR : SHUT_RD);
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
        // One call takes what a burst has queued.
        taken = ::recvmmsg(Native(socket), messages, static_cast<unsigned>(count), MSG_WAITFORONE, nullptr);
    } while (taken < 0 && errno == EINTR);
    if (!socket.IsOpen()) return 0;
    if (taken <= 0) {
        received[0] = ReceivedDatagram{};
        return 1;
    }
    for (int i = 0; i < taken; ++i) {
        Classify(received[i], messages[i].msg_hdr.msg_flags & MSG_TRUNC, messages[i].msg_len, senders[i]);
    }
    return static_cast<std::size_t>(taken);
}

Socket AcceptConnection(Socket& listener, Peer& from, const std::function<void()>& refused) {
    for (;;) {
        // An interrupted listener fails as accept on it fails, also while
        // no descriptor is free (when accept would only say that).
        if (!listener.IsOpen()) throw SocketError(EINVAL);
        HoldSpareDescriptor();
        SocketAddress peer{};
        socklen_t length = sizeof peer;
        int descriptor = ::accept4(Native(listener), &peer.any, &length, SOCK_CLOEXEC);
        if (descriptor < 0) {
            // A connection that went away before we took it is not our failure.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno != EMFILE && errno != ENFILE) || spareDescriptor < 0) ThrowLastError();
            descriptor = AcceptWithTheSpare(listener, peer, refused);
            if (descriptor < 0) continue;
        }
        return Accepted(descriptor, peer, from);
    }
}

bool ReceiveArrived(Socket& socket, char* buffer, std::size_t capacity, std::size_t& received) {
    return Receive(socket, buffer, capacity, MSG_DONTWAIT, received);
}

}  // namespace platform
