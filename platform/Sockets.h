// IPv4 sockets for the listeners. Every failure is a SocketError carrying
// the platform's error number; the listeners turn it into their messages.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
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

struct Peer {
    std::string address;  // dotted decimal
    std::uint16_t port = 0;
};

// A socket descriptor with one owner, released when the owner goes. Close
// may be called from another thread to end a blocking receive; closing
// twice is harmless.
class Socket {
public:
    Socket() = default;
    explicit Socket(long long handle) : handle_(handle) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    ~Socket();

    bool IsOpen() const noexcept;
    // Closes the socket and makes a receive that waits on it return.
    void Close() noexcept;
    long long Handle() const noexcept;

private:
    long long handle_ = -1;
    std::atomic<bool> closed_{false};
};

// The largest datagram the socket layer can deliver (65507 for IPv4).
int MaxUdpDatagramSize();

// Opens an IPv4 datagram socket bound to `port` on all local addresses with
// a receive buffer as large as the system grants. Throws SocketError.
Socket OpenUdpSocket(std::uint16_t port);

enum class ReceiveOutcome { Datagram, Truncated, Empty, Failed };

struct ReceivedDatagram {
    ReceiveOutcome outcome = ReceiveOutcome::Failed;
    std::size_t length = 0;  // for a Datagram
    Peer from;               // for a Datagram
};

// Waits for one datagram, then takes those already waiting behind it, up to
// `count` in all, without waiting for more; datagram i lands at
// buffers + i * capacity. A datagram longer than `capacity` is Truncated.
// Returns how many were taken; 0 once the socket has been closed.
std::size_t ReceiveDatagrams(Socket& socket, char* buffers, std::size_t capacity, ReceivedDatagram* received,
                             std::size_t count);

// Opens an IPv4 stream socket bound to `port` on all local addresses,
// listening with the platform's largest backlog. Throws SocketError.
Socket OpenTcpListener(std::uint16_t port);

// Waits for a connection, whose urgent data (TCP out-of-band) arrives in
// line with the rest. A connection that comes while the process has no
// descriptor left is refused at once (a reset) where the platform counts
// descriptors (POSIX), and the wait goes on. Throws SocketError when
// accepting fails; a closed listener gives a SocketError too.
Socket AcceptConnection(Socket& listener, Peer& from);

// The port a socket is bound to.
std::uint16_t BoundPort(const Socket& socket);

// Reads what has arrived, at most `capacity` bytes, waiting for at least
// one. Returns 0 when the peer has closed the connection in order. Throws
// SocketError on a reset or another failure.
std::size_t ReceiveStream(Socket& socket, char* buffer, std::size_t capacity);

}  // namespace platform
