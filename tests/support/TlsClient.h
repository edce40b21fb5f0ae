// A TLS client over the loopback for the bench tools: the sender's side of
// RFC 5425 without certificates of its own, the server's unchecked (a load
// tool measures, it does not trust). Every peer is 127.0.0.1.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace platform::testing {

class TlsClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TlsClientConnection {
public:
    // Connects and makes the handshake (TLS 1.2 or 1.3). Throws TlsClientError.
    static TlsClientConnection Connect(std::uint16_t port);

    TlsClientConnection(TlsClientConnection&& other) noexcept;
    TlsClientConnection& operator=(TlsClientConnection&&) = delete;
    TlsClientConnection(const TlsClientConnection&) = delete;
    ~TlsClientConnection();

    // Sends every byte. Throws TlsClientError.
    void SendAll(std::string_view bytes);
    // Ends in order: our close_notify, then the peer's awaited, then the
    // socket closed. A sender that closed with bytes still unread by the
    // peer would make the peer's system reset the connection, and the
    // receiver would lose what was still in flight. False when the peer
    // did not answer in order.
    bool Close() noexcept;

private:
    TlsClientConnection(int descriptor, void* ssl) : descriptor_(descriptor), ssl_(ssl) {}
    int descriptor_ = -1;
    void* ssl_ = nullptr;
};

}  // namespace platform::testing
