// TLS for the TCP listener's connections, on the platform's TLS library:
// the server's certificate and key, who may send, and the encrypted stream
// of one connection. Versions 1.2 and 1.3 only; everything older is
// refused in the handshake.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Sockets.h"

namespace platform {

// A setting that does not load, or a connection that fails. `Detail` is
// the library's or the system's own short English text, empty when the
// kind says it all.
class TlsError {
public:
    enum class Kind {
        NotAvailable,     // the TLS library does not load (the detail says which and why)
        FileMissing,      // no file of that name
        FileUnreadable,   // there, but it cannot be read
        NoCertificate,    // no certificate in the file
        BadCertificate,   // a certificate that does not parse
        NoKey,            // no private key in the file
        EncryptedKey,     // a key that needs a pass phrase
        BadKey,           // a key that does not parse
        KeyMismatch,      // the key does not belong to the certificate
        NoCaCertificate,  // a CA file without a usable certificate
        Failed,           // anything else the library refused
    };
    TlsError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
    Kind WhatKind() const noexcept { return kind_; }
    const std::string& Detail() const noexcept { return detail_; }

private:
    Kind kind_;
    std::string detail_;
};

using Fingerprint = std::array<std::uint8_t, 32>;  // SHA-256 of a certificate's DER form

// Reads a file of TLS material whole (certificates and keys: a few
// kilobytes). Throws TlsError FileMissing or FileUnreadable.
std::string ReadTlsFile(const std::string& path);

// The host's name, as a self-signed certificate names its holder.
std::string HostName();

// Who may send. Without a CA and without fingerprints every sender may,
// and none is asked for a certificate. Otherwise a sender must show one
// that chains to a CA of `caPem`, or whose fingerprint is among
// `fingerprints`: either suffices.
struct TlsSenderRules {
    bool haveCa = false;
    std::string caPem;
    std::vector<Fingerprint> fingerprints;
};

// The listener's side of TLS: its certificate and key and the senders'
// rules. Shared by the connections made with it; a renewed certificate is
// a new context, and the connections of the old one keep theirs.
class TlsServerContext {
public:
    // From the PEM text of a certificate (its chain behind it) and its
    // unencrypted private key. Throws TlsError; a CA text that holds no
    // certificate gives NoCaCertificate.
    static std::shared_ptr<const TlsServerContext> Load(const std::string& certificateAndKeyPem,
                                                        const TlsSenderRules& senders);
    // With a new ECDSA P-256 key and a self-signed certificate for `host`.
    static std::shared_ptr<const TlsServerContext> SelfSigned(const std::string& host, const TlsSenderRules& senders);

    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;
    ~TlsServerContext();

    // The fingerprint of the server's own certificate.
    const Fingerprint& OwnFingerprint() const noexcept { return fingerprint_; }
    const TlsSenderRules& Senders() const noexcept { return senders_; }
    void* Handle() const noexcept { return handle_; }

private:
    TlsServerContext() = default;
    void* handle_ = nullptr;
    Fingerprint fingerprint_{};
    TlsSenderRules senders_;
};

// How a handshake went: for the trace line and the decision.
struct TlsHandshake {
    bool done = false;
    bool timedOut = false;
    std::string version;  // "TLSv1.3"
    std::string cipher;
    bool senderCertificate = false;  // the sender showed one
    std::string senderSubject;       // "CN=host,O=..." (RFC 2253)
    Fingerprint senderFingerprint{};
    std::string failure;  // why it failed: the library's short text
};

// The server's end of one TLS connection over an accepted socket, used by
// one thread; only the socket's Interrupt and ShutReceiving come from
// others, and they end any wait here as the peer's close would.
class TlsConnection {
public:
    // Puts the socket in non-blocking mode: every wait is a poll, so that
    // the handshake keeps its deadline and a half record never blocks a
    // look for what has arrived.
    TlsConnection(std::shared_ptr<const TlsServerContext> context, Socket& socket);
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;
    ~TlsConnection();

    // Runs the handshake, giving up at `deadline`. A sender that the rules
    // refuse fails it with an alert.
    TlsHandshake Handshake(std::chrono::steady_clock::time_point deadline);

    // As ReceiveStream: what has arrived, waiting for at least one byte; 0
    // at the sender's close_notify (answered with ours), at a close
    // without it, and once the socket's receiving is shut. Throws
    // TlsError on a broken record or a failed socket, once the bytes
    // before it are received. Takes every whole record that has arrived,
    // as far as `capacity` allows.
    std::size_t Receive(char* buffer, std::size_t capacity);
    // As ReceiveArrived: false when a Receive now would wait (nothing, or
    // only part of a record, has arrived).
    bool ReceiveArrived(char* buffer, std::size_t capacity, std::size_t& received);
    // As WaitForStream: true once bytes are there (in the library's buffer
    // or the socket's), false at the close.
    bool WaitForBytes();

private:
    // One step of the library that asked to wait: waits for the socket
    // until `deadline` (none: for ever); false when the time ran out.
    bool WaitForSocket(bool forWriting, const std::chrono::steady_clock::time_point* deadline);
    // Sends our close_notify, once, without waiting.
    void AnswerClose();

    std::shared_ptr<const TlsServerContext> context_;
    Socket& socket_;
    void* handle_ = nullptr;
    bool closed_ = false;
    std::optional<TlsError> failure_;  // the connection's failure, told at every receive from now on
};

// What the library holds for one connection once its handshake is done:
// its own state (27 KiB with OpenSSL 3.0, measured as the heap in use with
// 1000 quiet connections against as many plain ones) and, while a record
// is on its way, a read buffer of a whole record.
constexpr std::size_t TlsConnectionBufferBytes = 28 * 1024 + 16 * 1024 + 2 * 1024;

}  // namespace platform
