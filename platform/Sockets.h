// Sockets for the listeners, taking IPv4 and IPv6 senders alike (IPv4 alone
// on a host without IPv6).
//
// Ownership: a Socket owns its descriptor and gives it back when it goes;
// the calls below borrow the Socket they are handed and keep nothing of it.
// Threads: a Socket is used by the one thread that owns it (the accepting
// thread its listener, a connection's thread its connection, the receiving
// thread the UDP socket); Interrupt and ShutReceiving alone may come from
// any other thread at any time, also while the owner waits in a call.
// Failures: every failed call throws SocketError with the platform's error
// number; the listeners turn it into their messages.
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
    // A short English description of the error.
    std::string Description() const;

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
    // Without `any`: the address. An IPv4 one gets a socket of IPv4 alone,
    // an IPv6 one of IPv6 alone ("::" then is every IPv6 address, and no
    // IPv4 sender reaches it).
    AddressBytes bytes{};
};

// A socket descriptor with one owner, released when the owner goes (or
// when another socket is moved into it).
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

    // True while the socket has a descriptor and has not been interrupted.
    // Any thread.
    bool IsOpen() const noexcept { return handle_ >= 0 && !interrupted_; }
    // Ends the receive or accept that waits on the socket, and every later
    // one, at once; any thread, more than once. The descriptor stays
    // allocated until the owner goes, so a thread that is about to use it
    // never meets a number the system has handed to another file.
    void Interrupt() noexcept;
    // The connection ends with a reset when the descriptor is given back,
    // not in order: a peer whose bytes are refused learns it at once
    // instead of sending into a window that stays shut. The owner's thread.
    void ResetWhenReleased() noexcept;
    // Ends the receive that waits on the connection, and every later one,
    // as the peer's orderly close would: ReceiveStream gives 0 from now on,
    // also while the peer goes on sending. Any thread, more than once; the
    // descriptor stays with its owner, as with Interrupt.
    void ShutReceiving() noexcept;
    // True once ShutReceiving has been called. Any thread.
    bool ReceivingShut() const noexcept { return receivingShut_; }
    // The platform's descriptor (-1 for none), still owned by the Socket:
    // for a layer on top (TLS) that reads and writes the connection itself.
    long long Handle() const noexcept { return handle_; }

private:
    // Each platform's own: gives the descriptor back to the system.
    static void Release(long long handle) noexcept;
    // Each platform's own: shuts the socket for receiving (both ways with
    // `bothWays`) so that a call waiting on it ends.
    static void ShutDown(long long handle, bool bothWays) noexcept;

    long long handle_ = -1;
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> receivingShut_{false};
};

// The largest datagram the socket layer can deliver: 65535 less the IPv4
// and UDP headers (IPv6 carries more, so this holds for both).
constexpr int MaxUdpDatagramSize() { return 65507; }

// A new datagram socket, the caller's, bound to `port` on all local
// addresses of both families (or on `on`) with a receive buffer as large as
// the system grants. Any thread. Throws SocketError; a port held on IPv4
// alone is in use (AddressInUse), an address the machine does not have
// gives its error too.
Socket OpenUdpSocket(std::uint16_t port, const ListenAddress& on = {});

enum class ReceiveOutcome { Datagram, Truncated, Empty, Failed };

struct ReceivedDatagram {
    ReceiveOutcome outcome = ReceiveOutcome::Failed;
    std::size_t length = 0;  // for a Datagram
    Peer from;               // for a Datagram
};

// Waits for one datagram, then takes those already waiting behind it, up to
// `count` in all, without waiting for more; datagram i lands at
// buffers + i * capacity and is told in received[i], both the caller's. A
// datagram longer than `capacity` is Truncated; one whose sender's address
// finds no memory is Failed. Returns how many were taken; 0 once the socket
// has been interrupted. The socket's owner thread.
std::size_t ReceiveDatagrams(Socket& socket, char* buffers, std::size_t capacity, ReceivedDatagram* received,
                             std::size_t count);

// A new stream socket, the caller's, bound to `port` on all local addresses
// of both families (or on `on`), listening with the platform's largest
// backlog. Any thread. Throws SocketError as OpenUdpSocket does.
Socket OpenTcpListener(std::uint16_t port, const ListenAddress& on = {});

// A peer that vanishes without a word (a power cut, a pulled cable, a NAT
// that forgot the connection) is found by keepalive probes: the first after
// KeepaliveIdle without a byte either way, then one every KeepaliveInterval;
// after KeepaliveProbes unanswered ones, or data or probes unacknowledged
// for UnacknowledgedLimit, the connection fails as a reset one does. Its
// slot is free two minutes after the peer was last heard of (160 s where
// Windows cannot set the number of probes, before Windows 10 1703: 10).
constexpr int KeepaliveIdleSeconds = 60;
constexpr int KeepaliveIntervalSeconds = 10;
constexpr int KeepaliveProbes = 6;
constexpr int UnacknowledgedLimitSeconds = KeepaliveIdleSeconds + KeepaliveIntervalSeconds * KeepaliveProbes;

// Waits for a connection and returns it, the caller's, with its sender in
// `from`; its urgent data (TCP out-of-band) arrives in line with the rest
// and it is probed while idle (KeepaliveIdleSeconds). A connection that
// comes while the process has no descriptor left is refused at once (a
// reset) where the platform counts descriptors (POSIX), and the wait goes
// on; each such refusal calls `refused` at once, when given, on this
// thread. One thread of the process at a time: the descriptor held back
// for those refusals is one for the process. Throws SocketError when
// accepting fails; an interrupted listener gives a SocketError too. Throws
// std::bad_alloc where the peer's address finds no memory; its connection
// is then reset.
Socket AcceptConnection(Socket& listener, Peer& from, const std::function<void()>& refused = {});

// The port a socket is bound to; 0 where the system does not tell. Any thread.
std::uint16_t BoundPort(const Socket& socket);

// Reads what has arrived into the caller's `buffer`, at most `capacity`
// bytes, waiting for at least one. Returns how many; 0 when the peer has
// closed the connection in order, and once the socket's receiving is shut.
// The connection's thread. Throws SocketError on a reset or another failure.
std::size_t ReceiveStream(Socket& socket, char* buffer, std::size_t capacity);

// ReceiveStream without the wait: false when nothing has arrived, so that
// a ReceiveStream now might wait (a close or a failure may show only then,
// on Windows); else true with the bytes taken in `received`, as
// ReceiveStream gives them. A busy connection pays no more calls into the
// system than with ReceiveStream. The connection's thread.
bool ReceiveArrived(Socket& socket, char* buffer, std::size_t capacity, std::size_t& received);

// Waits until a ReceiveStream would not wait, taking nothing: true when
// bytes have arrived, false when the peer has closed in order (or the
// socket has been interrupted). No buffer is needed meanwhile. The
// connection's thread. Throws SocketError on a reset or another failure.
bool WaitForStream(Socket& socket);

}  // namespace platform
