// Sockets for the listeners, taking IPv4 and IPv6 senders alike (IPv4 alone
// on a host without IPv6). The calls borrow the Socket they are handed. A
// Socket is used by the one thread that owns it; Interrupt and ShutReceiving
// alone may come from any other thread at any time, also while the owner
// waits in a call. Every failed call throws SocketError with the platform's
// error number.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

class SocketError {
public:
    explicit SocketError(int number) : number_(number) {}
    int Number() const noexcept { return number_; }
    bool AddressInUse() const noexcept;
    bool NoSocketAvailable() const noexcept;
    std::string Description() const;  // short, English

private:
    int number_;
};

// An address of either family as 16 bytes in network order, an IPv4
// address IPv4-mapped (::ffff:a.b.c.d): one form in which any two compare.
using AddressBytes = std::array<std::uint8_t, 16>;

struct Peer {
    std::string address;  // as a message line shows it: "10.1.2.3", "[2001:db8::7]"
    std::uint16_t port = 0;
    AddressBytes bytes{};  // the same address, to compare
};

// Where a listener listens: every local address of both families, or one.
struct ListenAddress {
    bool any = true;
    // Without `any`: the address, its family alone ("::" is then every
    // IPv6 address, and no IPv4 sender reaches it).
    AddressBytes bytes{};
};

class Socket {
public:
    Socket() = default;
    // Takes over `handle`, which nothing else may release.
    explicit Socket(long long handle) : handle_(handle) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    ~Socket();

    // Has a descriptor and has not been interrupted. Any thread.
    bool IsOpen() const noexcept { return handle_ >= 0 && !interrupted_; }
    // Ends the receive or accept that waits, and every later one; any
    // thread, more than once. The descriptor stays allocated until the owner
    // goes, so no thread meets a number the system has handed to another file.
    void Interrupt() noexcept;
    // Ends the connection with a reset, not in order: a peer whose bytes are
    // refused learns it at once, not from a window that stays shut.
    void ResetWhenReleased() noexcept;
    // As the peer's orderly close would: ReceiveStream gives 0 from now on,
    // also while the peer goes on sending. Any thread, more than once; the
    // descriptor stays with its owner, as with Interrupt.
    void ShutReceiving() noexcept;
    bool ReceivingShut() const noexcept { return receivingShut_; }
    // Still owned by the Socket: for a layer on top (TLS) that reads and
    // writes the connection itself.
    long long Handle() const noexcept { return handle_; }

private:
    // Each platform's own.
    static void Release(long long handle) noexcept;
    static void ShutDown(long long handle, bool bothWays) noexcept;

    long long handle_ = -1;
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> receivingShut_{false};
};

// 65535 less the IPv4 and UDP headers (IPv6 carries more).
constexpr int MaxUdpDatagramSize() { return 65507; }

// A datagram socket bound to `port` on all local addresses of both families
// (or on `on`) with a receive buffer as large as the system grants. A port
// held on IPv4 alone is in use (AddressInUse).
Socket OpenUdpSocket(std::uint16_t port, const ListenAddress& on = {});

enum class ReceiveOutcome { Datagram, Truncated, Empty, Failed };

struct ReceivedDatagram {
    ReceiveOutcome outcome = ReceiveOutcome::Failed;
    std::size_t length = 0;  // for a Datagram
    Peer from;               // for a Datagram
};

// Waits for one datagram, then takes those already waiting behind it, up to
// `count` in all; datagram i lands at buffers + i * capacity and is told in
// received[i]. One whose sender's address finds no memory is Failed.
// Returns how many were taken; 0 once the socket has been interrupted.
std::size_t ReceiveDatagrams(Socket& socket, char* buffers, std::size_t capacity, ReceivedDatagram* received,
                             std::size_t count);

// A stream socket bound as OpenUdpSocket binds, listening with the
// platform's largest backlog.
Socket OpenTcpListener(std::uint16_t port, const ListenAddress& on = {});

// A peer that vanishes without a word (a power cut, a NAT that forgot the
// connection) is found by keepalive probes: after KeepaliveProbes unanswered
// ones, or data unacknowledged for UnacknowledgedLimit, the connection fails
// as a reset one does, two minutes after the peer was last heard of (160 s
// before Windows 10 1703, which cannot set the number of probes: 10).
constexpr int KeepaliveIdleSeconds = 60;
constexpr int KeepaliveIntervalSeconds = 10;
constexpr int KeepaliveProbes = 6;
constexpr int UnacknowledgedLimitSeconds = KeepaliveIdleSeconds + KeepaliveIntervalSeconds * KeepaliveProbes;

// Waits for a connection and returns it with its sender in `from`; its
// urgent data arrives in line with the rest and it is probed while idle. A
// connection that comes while the process has no descriptor left is refused
// at once (a reset) where the platform counts descriptors (POSIX), calling
// `refused`, and the wait goes on. One thread of the process at a time: the
// descriptor held back for those refusals is one for the process. An
// interrupted listener throws SocketError too. Throws std::bad_alloc where
// the peer's address finds no memory, its connection reset.
Socket AcceptConnection(Socket& listener, Peer& from, const std::function<void()>& refused = {});

// The port a socket is bound to; 0 where the system does not tell. Any thread.
std::uint16_t BoundPort(const Socket& socket);

// Reads what has arrived, at most `capacity` bytes, waiting for at least
// one. Returns how many; 0 when the peer has closed in order, and once the
// socket's receiving is shut.
std::size_t ReceiveStream(Socket& socket, char* buffer, std::size_t capacity);

// ReceiveStream without the wait: false when nothing has arrived (a close
// or a failure may show only at the next ReceiveStream, on Windows); else
// true with the bytes taken in `received`.
bool ReceiveArrived(Socket& socket, char* buffer, std::size_t capacity, std::size_t& received);

// Waits until a ReceiveStream would not wait, taking nothing, so that no
// buffer is held meanwhile: true when bytes have arrived, false when the
// peer has closed in order (or the socket has been interrupted).
bool WaitForStream(Socket& socket);

}  // namespace platform
