// The client side of the loopback: what tests and bench tools need to talk
// to a running receiver, without any of them including an OS header. Every
// peer is 127.0.0.1, 127.0.0.2 or ::1; nothing here is meant for other hosts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::testing {

// A failed socket call: what was attempted and the platform's error number.
class ClientSocketError : public std::runtime_error {
public:
    ClientSocketError(const std::string& what, int number);
    int Number() const noexcept { return number_; }
    // Nobody listens on the port (or, for UDP, an earlier datagram was
    // answered with "port unreachable").
    bool ConnectionRefused() const noexcept;

private:
    int number_;
};

// The loopback address a client talks to, and so talks from.
enum class Loopback {
    Ipv4,        // 127.0.0.1
    Ipv6,        // ::1
    Ipv4Second,  // 127.0.0.2, a sender (and a receiver address) other than 127.0.0.1
};

// Sends datagrams to one port on the loopback from one fixed source port.
class UdpSender {
public:
    explicit UdpSender(std::uint16_t port, Loopback loopback = Loopback::Ipv4);
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;
    UdpSender(UdpSender&& other) noexcept;
    UdpSender& operator=(UdpSender&& other) noexcept;
    ~UdpSender();

    // One datagram, whole or not at all. Throws ClientSocketError.
    void Send(std::string_view datagram);
    // `bytes` cut into datagrams of `datagramSize` each (the last one may be
    // shorter), handed over in as few system calls as the platform allows:
    // above a few hundred thousand datagrams a second the calls themselves
    // are what limits a sender.
    void SendEach(std::string_view bytes, std::size_t datagramSize);
    // The source port the receiver sees.
    std::uint16_t LocalPort() const;

private:
    long long handle_ = -1;  // wide enough for a Windows SOCKET
};

// One TCP connection over the loopback. The destructor closes in order, like
// Close(); a failure there is swallowed.
class TcpConnection {
public:
    // Throws ClientSocketError; ConnectionRefused() tells a missing listener.
    static TcpConnection Connect(std::uint16_t port, Loopback loopback = Loopback::Ipv4);

    TcpConnection() = default;  // not connected
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    ~TcpConnection();

    bool IsOpen() const noexcept { return handle_ >= 0; }
    std::uint16_t LocalPort() const;

    // Hands every byte to the system, however many calls that takes. A peer
    // that has gone away gives ClientSocketError, never a signal.
    void SendAll(std::string_view bytes);
    // Sends one byte as TCP urgent data (out of band).
    void SendUrgent(char byte);

    // Waits up to `timeout` for bytes from the peer. Gives the count read
    // (0 when the peer closed in order) or nothing when the time ran out.
    // Throws ClientSocketError on a reset or another failure.
    std::optional<std::size_t> Receive(char* buffer, std::size_t capacity,
                                       std::chrono::milliseconds timeout);

    // Ends the connection in order (FIN): whatever was sent still arrives.
    void Close() noexcept;
    // Ends the connection with a reset (RST), as a crashed or impatient
    // client does; bytes not yet read by the peer may be lost.
    void CloseWithReset() noexcept;

private:
    explicit TcpConnection(long long handle) : handle_(handle) {}
    long long handle_ = -1;
};

}  // namespace platform::testing
