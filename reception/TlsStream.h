// A TCP connection's bytes through TLS: the handshake with its deadline,
// its trace line, and the decrypted stream as the line reader reads it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/Sockets.h"
#include "platform/Tls.h"
#include "reception/LineReader.h"

class TlsStream {
public:
    // How long a sender has for its handshake from the accept on. A real
    // one needs two round trips and a signature: well under a second on
    // a LAN, a few seconds over a slow link to a small device. A peer that
    // sends half a ClientHello and waits holds its slot of the connection
    // cap no longer than this.
    static constexpr std::chrono::seconds HandshakeDeadline{10};

    TlsStream(std::shared_ptr<const platform::TlsServerContext> context, platform::Socket& socket);

    // Runs the handshake; with -i its trace line tells how it went. False
    // when the sender is refused, the deadline passed or the connection
    // failed: nothing of it is read then.
    bool Handshake(const platform::Peer& peer);

    // The stream's decrypted bytes; `whenQuiet` as for the socket's own.
    class Source : public ByteSource {
    public:
        Source(platform::TlsConnection& connection, const std::function<void()>& whenQuiet)
            : connection_(connection), whenQuiet_(whenQuiet) {}
        std::size_t Receive(char* buffer, std::size_t capacity) override;
        bool ReceiveArrived(char* buffer, std::size_t capacity, std::size_t& received) override;
        bool WaitForBytes() override;

    private:
        platform::TlsConnection& connection_;
        const std::function<void()>& whenQuiet_;
    };
    Source Bytes(const std::function<void()>& whenQuiet) { return Source(connection_, whenQuiet); }

private:
    platform::TlsConnection connection_;
};

// The trace line of a handshake of `peer` (without its line end).
std::string HandshakeLine(const platform::Peer& peer, const platform::TlsHandshake& handshake);
