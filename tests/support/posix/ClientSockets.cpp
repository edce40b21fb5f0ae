// The socket calls of ClientSockets.h and SocketHandles.h on POSIX.
#include "tests/support/ClientSockets.h"
#include "tests/support/SocketHandles.h"

#include "platform/SocketsCommon.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace platform::testing {

namespace {

using sockets_common::LoopbackAddress;
using sockets_common::SecondLoopbackAddress;
using sockets_common::PortOf;
using sockets_common::SocketAddress;

[[noreturn]] void Fail(const char* what, int number) {
    throw ClientSocketError(std::string(what) + ": " + std::strerror(number), number);
}

// Serves both datagram and stream sockets. The descriptor is a plain int with no owner yet, so
// each failure after socket() closes it before throwing, with errno saved ahead of the close.
int OpenConnected(int type, std::uint16_t port, Loopback loopback) {
    SocketAddress address;
    socklen_t length = loopback == Loopback::Ipv4Second
                           ? SecondLoopbackAddress(port, address)
                           : LoopbackAddress(loopback == Loopback::Ipv6 ? AF_INET6 : AF_INET, port, address);
    int handle = ::socket(address.any.sa_family, type | SOCK_CLOEXEC, 0);
    if (handle < 0) Fail("socket", errno);
    if (loopback == Loopback::Ipv4Second) {
        // The source too, whatever the system would choose for it.
        SocketAddress source;
        // Port 0 fixes the address alone and leaves the choice of the source port to the system.
        socklen_t sourceLength = SecondLoopbackAddress(0, source);
        if (::bind(handle, &source.any, sourceLength) < 0) {
            int number = errno;
            ::close(handle);
            Fail("bind", number);
        }
    }
    int result;
    do {
        result = ::connect(handle, &address.any, length);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        int number = errno;
        ::close(handle);
        Fail("connect", number);
    }
    return handle;
}

// The handles made in this file began as int descriptors, so the way back from long long loses
// nothing.
int Descriptor(long long handle) { return static_cast<int>(handle); }

}  // namespace

namespace socket_handles {

std::uint16_t LocalPort(long long handle) {
    SocketAddress address{};
    socklen_t length = sizeof address;
    if (::getsockname(Descriptor(handle), &address.any, &length) < 0) Fail("getsockname", errno);
    return PortOf(address);
}

void Close(long long& handle) noexcept {
    if (handle >= 0) {
        ::close(Descriptor(handle));  // retrying on EINTR could close a reused descriptor
        handle = -1;
    }
}

long long BindAnyIpv4(bool stream, std::uint16_t port) {
    int handle = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (handle < 0) Fail("socket", errno);
    SocketAddress address{};
    socklen_t length = sockets_common::AddressAt(AF_INET, in6addr_any, INADDR_ANY, port, address);
    // A datagram socket is ready after the bind; `stream` keeps listen from being called on it.
    if (::bind(handle, &address.any, length) != 0 || (stream && ::listen(handle, 4) != 0)) {
        int number = errno;
        ::close(handle);
        Fail("bind", number);
    }
    return handle;
}

void ResetOnClose(long long handle) noexcept {
    linger abort{};
    abort.l_onoff = 1;
    abort.l_linger = 0;
    ::setsockopt(Descriptor(handle), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

}  // namespace socket_handles

bool ClientSocketError::ConnectionRefused() const noexcept {
    return number_ == ECONNREFUSED;
}

// A connected datagram socket: the destination is checked once, not with
// every datagram.
UdpSender::UdpSender(std::uint16_t port, Loopback loopback) : handle_(OpenConnected(SOCK_DGRAM, port, loopback)) {}

void UdpSender::Send(std::string_view datagram) {
    if (handle_ < 0) Fail("send", EBADF);
    for (;;) {
        ssize_t sent = ::send(Descriptor(handle_), datagram.data(), datagram.size(), 0);
        // A datagram is taken whole or not at all, so there is no rest to send. An empty one gives
        // 0, which is success too.
        if (sent >= 0) return;
        // A full send queue on a blocking socket waits inside send(); ENOBUFS
        // is the kernel's momentary shortage and worth another try.
        if (errno != EINTR && errno != ENOBUFS) Fail("send", errno);
    }
}

void UdpSender::SendEach(std::string_view bytes, std::size_t datagramSize) {
    if (handle_ < 0) Fail("sendmmsg", EBADF);
    // With size 0 the position would never advance: each round would send empty datagrams and the
    // loop would not end.
    if (datagramSize == 0) Fail("sendmmsg", EINVAL);
    constexpr std::size_t kBatch = 64;
    iovec pieces[kBatch];
    mmsghdr messages[kBatch];
    while (!bytes.empty()) {
        std::size_t count = 0;
        // Cuts up to kBatch pieces without copying. 150 bytes at size 64 give pieces of 64, 64 and
        // 22, so count is 3.
        for (std::size_t at = 0; count < kBatch && at < bytes.size(); ++count, at += datagramSize) {
            pieces[count].iov_base = const_cast<char*>(bytes.data() + at);
            pieces[count].iov_len = std::min(datagramSize, bytes.size() - at);
            // Cleared in each round, because the array is reused and the system writes the sent
            // length into it. The address stays null: the socket is connected.
            messages[count] = mmsghdr{};
            messages[count].msg_hdr.msg_iov = &pieces[count];
            messages[count].msg_hdr.msg_iovlen = 1;
        }
        int sent = ::sendmmsg(Descriptor(handle_), messages, static_cast<unsigned>(count), 0);
        if (sent < 0) {
            // Nothing was sent and `bytes` is unchanged, so the next round builds the same batch
            // again.
            if (errno == EINTR || errno == ENOBUFS) continue;
            Fail("sendmmsg", errno);
        }
        // The system may take fewer messages than offered. Of 150 bytes at size 64, two sent leave
        // 22 for the next round; three sent would make 192, past the end, hence the min.
        bytes.remove_prefix(std::min(bytes.size(), static_cast<std::size_t>(sent) * datagramSize));
    }
}

TcpConnection TcpConnection::Connect(std::uint16_t port, Loopback loopback) {
    TcpConnection connection(OpenConnected(SOCK_STREAM, port, loopback));
    // Tests send single short lines and expect them to leave at once.
    int on = 1;
    ::setsockopt(Descriptor(connection.handle_), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return connection;
}

void TcpConnection::SendAll(std::string_view bytes) {
    if (handle_ < 0) Fail("send", EBADF);
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns the SIGPIPE of a connection the peer has closed into an EPIPE error,
        // which is thrown below.
        ssize_t sent = ::send(Descriptor(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            Fail("send", errno);
        }
        // A call may take only part of the bytes; the next round goes on behind them.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void TcpConnection::SendUrgent(char byte) {
    if (handle_ < 0) Fail("send", EBADF);
    // Sending one byte gives 1 or -1, so errno is set whenever the body runs.
    while (::send(Descriptor(handle_), &byte, 1, MSG_OOB | MSG_NOSIGNAL) != 1) {
        if (errno != EINTR) Fail("send", errno);
    }
}

std::optional<std::size_t> TcpConnection::Receive(char* buffer, std::size_t capacity,
                                                  std::chrono::milliseconds timeout) {
    if (handle_ < 0) Fail("recv", EBADF);
    // A fixed point in time, so that retries after a signal do not lengthen the whole wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Rounded up: 0.4 ms left becomes 1. Rounded down it would be 0, and poll would report the
        // time as run out too early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{Descriptor(handle_), POLLIN, 0};
        // A negative timeout would make poll wait without limit, so a passed deadline becomes 0:
        // one look without waiting.
        int ready = ::poll(&waiting, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            Fail("poll", errno);
        }
        if (ready == 0) return std::nullopt;
        // poll also wakes for a hang-up or an error, and recv then tells which: 0 for an orderly
        // close, -1 for a failure.
        ssize_t received = ::recv(Descriptor(handle_), buffer, capacity, 0);
        if (received >= 0) return static_cast<std::size_t>(received);
        // With EAGAIN there was nothing to read after all; the loop polls again for the time that
        // is left.
        if (errno != EINTR && errno != EAGAIN) Fail("recv", errno);
    }
}

}  // namespace platform::testing
