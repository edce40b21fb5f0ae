// The UDP and TCP listener components the listener module needs, on the
// platform's sockets. Never destroyed: their threads, hand-overs and timers
// use them to the end of the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"
#include "platform/Sockets.h"
#include "reception/ConnectionCap.h"
#include "reception/LineReader.h"
#include "reception/RefusalNotice.h"
#include "reception/SenderAddresses.h"
#include "reception/TlsCredentials.h"
#include "reception/TlsStream.h"

// Failures of the listener components; the start-up shows their kind.
class EWinshoeException : public Exception {
public:
    using Exception::Exception;
    const char* KindName() const noexcept override { return "EWinshoeException"; }
};

// A peer has closed or reset its connection, or the connection failed.
class EWinshoeSocketError : public EWinshoeException {
public:
    using EWinshoeException::EWinshoeException;
    const char* KindName() const noexcept override { return "EWinshoeSocketError"; }
};

class TWinshoeUDPListener;
using TUDPReadEvent = std::function<void(TWinshoeUDPListener* Sender, std::string_view psData,
                                         std::string_view psPeer, std::int32_t piPort)>;
using TNotifyEvent = std::function<void(TWinshoeUDPListener* Sender)>;

class TWinshoeUDPListener {
public:
    TWinshoeUDPListener();
    // Only the low 16 bits are bound; after the activation, the port really
    // bound (0 lets the system choose).
    std::int32_t Port = 514;
    // -bind and -allow (null: every sender); set before the activation,
    // never changed after it.
    platform::ListenAddress BindAddress;
    const AllowedSenders* Allowed = nullptr;
    // On the main thread, for each datagram of the receives handed over in
    // turn, then OnUDPReadDone once: the handler may hand them on together.
    TUDPReadEvent OnUDPRead;
    TNotifyEvent OnUDPReadDone;

    // The largest datagram delivered whole. Throws EWinshoeException "Max
    // UDP size is: " and the socket layer's maximum when above it.
    void SetUDPSize(int size);
    // Throws EWinshoeException when the socket cannot be opened and bound;
    // Active stays false then.
    void SetActive(bool active);
    bool Active() const { return active_; }
    // From any thread: the receiving thread finds the socket closed and
    // ends. Active stays as it is.
    void CloseSocket();

private:
    // Datagrams taken from the socket in one go.
    static constexpr std::size_t BatchSize = 64;
    // The receiving thread fills batches in turn while the main thread
    // handles those filled before: the socket is emptied without waiting
    // for the writes, and a main thread that fell behind takes every
    // filled batch as one group.
    static constexpr std::size_t BatchCount = 4;

    struct Batch {
        // BatchSize slots of udpSize_ bytes, never filled beforehand: only
        // the pages datagrams reach become memory.
        std::unique_ptr<char[]> buffer;
        platform::ReceivedDatagram received[BatchSize];
        std::size_t count = 0;
    };

    void Receive();
    void HandleFilled();

    std::size_t udpSize_ = 0;
    Batch batches_[BatchCount];
    std::function<void()> handleFilled_;  // the hand-over to the main thread
    // Guards the three below: filled_ batches from oldest_ on wait for the
    // main thread or are being handled; handOverPending_ while a hand-over
    // waits to run, which takes every batch filled until it runs.
    std::mutex batchesLock_;
    std::condition_variable batchHandled_;
    std::size_t oldest_ = 0;
    std::size_t filled_ = 0;
    bool handOverPending_ = false;
    bool active_ = false;
    // Guards the opening of socket_ against a close from the stop, which
    // may come while the start-up is still activating.
    std::mutex socketLock_;
    platform::Socket socket_;
    RefusalNotice refusals_{"UDPRead"};
};

class TWinshoeServer {
public:
    // A connection whose line the budget gives up is reset and counted
    // into `refused`, when given. With `tls` its bytes are read through
    // TLS, once StartTls has made the handshake.
    TWinshoeServer(platform::Socket socket, platform::Peer peer, Framing framing = Framing::CrLf,
                   RefusedConnections* refused = nullptr,
                   std::shared_ptr<const platform::TlsServerContext> tls = nullptr);

    // The TLS handshake, for a connection made with `tls` (true at once
    // for the others). False when it failed: the connection is counted as
    // refused, and is to end without a byte of it read.
    bool StartTls();

    // The next line, shown in the connection's buffer until the next ReadLn.
    // Throws EWinshoeSocketError when the peer closed or reset, sent a bad
    // octet count (traced with -i, reset), or its line was given up to the
    // budget (reset, counted). `whenQuiet` runs on this thread once the
    // buffer is given back for a wait on the peer: the handler may give back
    // what it keeps for a burst.
    void ReadLn(std::string_view& line, const std::function<void()>& whenQuiet = nullptr);

    // The next line if the last receive brought it; never blocks or throws:
    // a bad octet count comes with the next ReadLn, after the lines before it.
    bool ReadBufferedLn(std::string_view& line);

    const std::string& PeerAddress() const { return peer_.address; }
    std::uint16_t PeerPort() const { return peer_.port; }
    void Disconnect() { socket_.Interrupt(); }
    // From any thread: reading ends as at the peer's orderly close.
    void ShutReceiving() { socket_.ShutReceiving(); }
    // The connection, refused, ends with a reset when it is released.
    void Refuse() { socket_.ResetWhenReleased(); }
    // Read and written by the timeout check only.
    std::chrono::steady_clock::time_point LastActivity;

private:
    class SocketSource;
    [[noreturn]] void RefuseBadCount(const std::string& bytes);

    platform::Socket socket_;
    platform::Peer peer_;
    std::unique_ptr<TlsStream> tls_;  // uses socket_, and goes before it
    LineReader reader_;
    RefusedConnections* refused_;
    std::optional<std::string> badCount_;  // what ReadBufferedLn met of a bad count
};

class TWinshoeServerThread {
public:
    explicit TWinshoeServerThread(std::unique_ptr<TWinshoeServer> connection)
        : connection_(std::move(connection)) {}
    TWinshoeServer* Connection() { return connection_.get(); }
    // What the handler keeps from one OnExecute to the next; released on
    // the connection's thread before the connection. Not a thread_local:
    // the Windows runtime may destroy one after the thread's storage is gone.
    std::shared_ptr<void> Data;

private:
    std::unique_ptr<TWinshoeServer> connection_;
};

using TServerEvent = std::function<void(TWinshoeServerThread* Thread)>;
using TTimeoutEvent = std::function<void(TWinshoeServerThread* Thread, bool& KeepAlive)>;

class TWinshoeListener {
public:
    TWinshoeListener();
    std::int32_t Port = 514;
    // -bind, -allow and -framing; set before the activation, never changed after it.
    platform::ListenAddress BindAddress;
    const AllowedSenders* Allowed = nullptr;  // null: every sender
    Framing LineFraming = Framing::CrLf;
    // -tls: connections are TLS with the credentials' certificate at
    // their accept; null: plain TCP. Set before the activation.
    const TlsCredentials* Tls = nullptr;
    int SessionTimeout = 60;  // minutes; 0 turns the check off
    TServerEvent OnExecute;
    TTimeoutEvent OnSessionTimeout;

    void SetActive(bool active);
    bool Active() const { return active_; }
    // From the stop's thread: every connection's reading ends as at its
    // peer's close, so that each hands on what it read, its unfinished line
    // too, and ends. The listener goes on accepting.
    void CloseConnections();
    // On the main thread: every connection as old as SessionTimeout minutes
    // is offered to OnSessionTimeout.
    void CheckSessionTimeouts();
    static constexpr std::chrono::seconds TimeoutCheckInterval{50};

private:
    void Accept();
    // Gives the connection a thread of its own; else why it was refused.
    std::optional<RefusedConnections::Cause> StartServing(platform::Socket connection, platform::Peer peer);
    void Serve(std::list<std::shared_ptr<TWinshoeServerThread>>::iterator self);

    bool active_ = false;
    platform::Socket socket_;
    // Guards threads_, one per open connection: the accepting thread adds,
    // each connection's thread removes itself last, the timeout check and
    // CloseConnections walk it.
    std::mutex threadsLock_;
    std::list<std::shared_ptr<TWinshoeServerThread>> threads_;
    RefusedConnections refused_{MaxConnections};
    RefusalNotice refusals_{"Accept"};
};
