#include "reception/WinshoeComponents.h"

#include <new>
#include <thread>
#include <utility>

#include "console/ConsoleQueue.h"
#include "console/GroupSizes.h"
#include "platform/MainThread.h"
#include "platform/Threads.h"
#include "program/OperatorNotice.h"
#include "program/ProgramState.h"
#include "reception/LineBudget.h"

namespace {

// A listener's socket, opened by `open` on the low 16 bits of `port`; a
// failure as the activation tells it.
template <typename Open>
platform::Socket Opened(const Open& open, std::int32_t port, const platform::ListenAddress& on) {
    try {
        return open(static_cast<std::uint16_t>(port & 0xFFFF), on);
    } catch (const platform::SocketError& error) {
        if (error.AddressInUse()) throw EWinshoeException("Could not bind socket. Address and port are already in use.");
        if (error.NoSocketAvailable()) throw EWinshoeException("Cannot allocate socket.");
        throw EWinshoeException("Socket Error #" + std::to_string(error.Number()) + "\r\n" + error.Description());
    }
}

constexpr int DefaultUDPSize = 8192;

// What the peers' lines may hold in all, in every copy: unfinished in the
// connections' readers, waiting in the console's queue (and the operator's
// lines they cause in theirs), and in the text the protocol file writes at
// a time (a group and the longest line). A few
// hundred peers that each send one line of nearly the limit, to a console
// that takes nothing, cannot take the machine's memory.
constexpr std::size_t PeersLinesBudget = 256 * 1024 * 1024;
constexpr std::size_t FileGroupBytes = LineReader::DefaultLineLimit + console::GroupBytes;
// The most a reader's buffer holds: the longest line, its framing, and the
// chunk it receives into.
constexpr std::size_t OneLineBuffer = LineReader::DefaultLineLimit + 2 * LineReader::BufferChunk;
// The readers' share; past it the longest unfinished line is given up,
// and its buffer may stay on top of it while its thread wakes.
constexpr std::size_t ConnectionsLineBudget = PeersLinesBudget - console::ConsoleQueueBytes -
                                              2 * console::OperatorQueueBytes - FileGroupBytes - OneLineBuffer;
// With TLS, each connection's library buffers take their share: all
// connections at once may be in the middle of a record.
constexpr std::size_t TlsBuffersBudget = MaxConnections * platform::TlsConnectionBufferBytes;
static_assert(TlsBuffersBudget < ConnectionsLineBudget / 2, "TLS leaves the lines most of their budget");
// Set by a TLS listener's activation, before the first connection makes
// the budget.
bool ReserveTlsBuffers = false;

// The stacks of the listeners' threads, far below the system's default
// and independent of `ulimit -s`. Measured: every thread of the receiver,
// a connection's too, ran with 16 KiB, the least a thread gets here
// (PTHREAD_STACK_MIN), while serving lines of up to 100 KB with -d, -i and
// -f (the group written to the console and the file, the trace lines, a
// reset connection's failure thrown and caught). 128 KiB is eight times
// that, for what a locale or a later change of the handlers may take; only
// the pages a thread touches become memory.
constexpr std::size_t ConnectionStack = 128 * 1024;
constexpr std::size_t AcceptStack = 128 * 1024;
constexpr std::size_t ReceiveStack = 128 * 1024;

LineBudget& ConnectionLines() {
    // Used to the end of the process.
    static LineBudget* const budget =
        new LineBudget(ConnectionsLineBudget - (ReserveTlsBuffers ? TlsBuffersBudget : 0), OneLineBuffer);
    return *budget;
}

// Whether `peer` is one of `allowed` (every peer without a list); a refusal
// is told with -i, rate-limited by `refusals`.
bool Allows(const AllowedSenders* allowed, const platform::Peer& peer, RefusalNotice& refusals) {
    if (allowed == nullptr || allowed->Allows(peer.bytes)) return true;
    if (ShowSysInfo) {
        std::string line = refusals.Refused(peer.address, peer.port, RefusalNotice::Clock::now());
        if (!line.empty()) TellOperator(line);
    }
    return false;
}

// With -allow and -i, the refusals a line left out are told once the
// second is over, also when no further refusal comes to carry their count.
void TellLeftOutRefusals(const AllowedSenders* allowed, RefusalNotice& refusals) {
    if (allowed == nullptr || !ShowSysInfo) return;
    platform::StartTimer(RefusalNotice::Interval, [&refusals] {
        std::string line = refusals.LeftOut(RefusalNotice::Clock::now());
        if (!line.empty()) TellOperator(line);
    });
}

// A connection's socket call, its failure one of the connection's.
template <typename Call>
auto Translated(const Call& call) {
    try {
        return call();
    } catch (const platform::SocketError& error) {
        throw EWinshoeSocketError(error.Description());
    }
}

// A bad count's bytes in a trace line: control bytes would break the line.
std::string Printable(std::string bytes) {
    for (char& c : bytes) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return bytes;
}

}  // namespace

// ---- UDP ------------------------------------------------------------------

TWinshoeUDPListener::TWinshoeUDPListener() { SetUDPSize(DefaultUDPSize); }

void TWinshoeUDPListener::SetUDPSize(int size) {
    int maximum = platform::MaxUdpDatagramSize();
    if (size > maximum) throw EWinshoeException("Max UDP size is: " + std::to_string(maximum));
    udpSize_ = size > 0 ? size : 0;
}

void TWinshoeUDPListener::SetActive(bool active) {
    if (!active || active_) return;  // only ever activated once
    {
        std::lock_guard<std::mutex> guard(socketLock_);
        socket_ = Opened(platform::OpenUdpSocket, Port, BindAddress);
    }
    Port = platform::BoundPort(socket_);
    // A slot of short datagrams costs a page, not the whole slot; a receiver
    // that never listens on UDP holds none of it.
    for (Batch& batch : batches_) {
        batch.buffer = std::make_unique_for_overwrite<char[]>(BatchSize * static_cast<std::size_t>(udpSize_));
        batch.handle = [this, &batch] { Handle(batch); };
    }
    platform::StartThread(ReceiveStack, [this] { Receive(); });
    active_ = true;
    TellLeftOutRefusals(Allowed, refusals_);
}

void TWinshoeUDPListener::CloseSocket() {
    std::lock_guard<std::mutex> guard(socketLock_);
    socket_.Interrupt();
}

void TWinshoeUDPListener::Receive() {
    const std::size_t slot = static_cast<std::size_t>(udpSize_);
    for (std::size_t next = 0;; next = (next + 1) % BatchCount) {
        Batch& batch = batches_[next];
        {
            // The batches are handed over in turn, so the one to fill next is
            // the one handed over longest ago; wait until it has been handled.
            std::unique_lock<std::mutex> guard(batchesLock_);
            batchHandled_.wait(guard, [this, next] { return !busy_[next]; });
        }
        batch.count = platform::ReceiveDatagrams(socket_, batch.buffer.get(), slot, batch.received, BatchSize);
        if (batch.count == 0) return;  // the socket has been closed
        {
            std::lock_guard<std::mutex> guard(batchesLock_);
            busy_[next] = true;
        }
        try {
            platform::PostToMainThread(batch.handle);
        } catch (const std::bad_alloc&) {
            // No room to hand it over: the batch's datagrams are lost, as
            // those of a full socket buffer are, and the next may find room.
            std::lock_guard<std::mutex> guard(batchesLock_);
            busy_[next] = false;
        }
    }
}

// On the main thread: each datagram of the batch is handled alone, in order,
// then the batch's end is announced, and the batch is free again.
void TWinshoeUDPListener::Handle(Batch& batch) {
    const std::size_t slot = static_cast<std::size_t>(udpSize_);
    for (std::size_t i = 0; i < batch.count; ++i) {
        const platform::ReceivedDatagram& datagram = batch.received[i];
        // Empty and oversized datagrams and failed receives give no line.
        if (datagram.outcome != platform::ReceiveOutcome::Datagram || !OnUDPRead) continue;
        if (!Allows(Allowed, datagram.from, refusals_)) continue;
        try {
            OnUDPRead(this, std::string_view(batch.buffer.get() + i * slot, datagram.length), datagram.from.address,
                      datagram.from.port);
        } catch (...) {
            // A failed handler ends that datagram's reception only.
        }
    }
    try {
        if (OnUDPReadDone) OnUDPReadDone(this);
    } catch (...) {
        // A console that fails loses the batch's console lines only.
    }
    std::size_t index = static_cast<std::size_t>(&batch - batches_);
    {
        std::lock_guard<std::mutex> guard(batchesLock_);
        busy_[index] = false;
    }
    batchHandled_.notify_one();
}

// ---- TCP connection -------------------------------------------------------

class TWinshoeServer::SocketSource : public ByteSource {
public:
    SocketSource(platform::Socket& socket, const std::function<void()>& whenQuiet)
        : socket_(socket), whenQuiet_(whenQuiet) {}
    std::size_t Receive(char* buffer, std::size_t capacity) override {
        return Translated([&] { return platform::ReceiveStream(socket_, buffer, capacity); });
    }
    bool ReceiveArrived(char* buffer, std::size_t capacity, std::size_t& received) override {
        return Translated([&] { return platform::ReceiveArrived(socket_, buffer, capacity, received); });
    }
    bool WaitForBytes() override {
        if (whenQuiet_) whenQuiet_();
        return Translated([&] { return platform::WaitForStream(socket_); });
    }

private:
    platform::Socket& socket_;
    const std::function<void()>& whenQuiet_;
};

TWinshoeServer::TWinshoeServer(platform::Socket socket, platform::Peer peer, Framing framing,
                               RefusedConnections* refused, std::shared_ptr<const platform::TlsServerContext> tls)
    : LastActivity(std::chrono::steady_clock::now()),
      socket_(std::move(socket)),
      peer_(std::move(peer)),
      tls_(tls ? std::make_unique<TlsStream>(std::move(tls), socket_) : nullptr),
      reader_(LineReader::DefaultLineLimit, &ConnectionLines(), [this] { socket_.Interrupt(); }, framing),
      refused_(refused) {}

bool TWinshoeServer::StartTls() {
    if (!tls_ || tls_->Handshake(peer_)) return true;
    if (refused_ != nullptr) refused_->Count(RefusedConnections::Cause::Handshake);
    return false;
}

void TWinshoeServer::RefuseBadCount(const std::string& bytes) {
    // Nothing after a bad count can be read as messages: the sender learns
    // it at once, as a sender of a refused line does.
    socket_.ResetWhenReleased();
    if (ShowSysInfo) {
        TellOperator("  >>ReadLn.OctetCount:" + peer_.address + ":" + std::to_string(peer_.port) + " |" +
                     Printable(bytes));
    }
    throw EWinshoeSocketError("Bad octet count");
}

void TWinshoeServer::ReadLn(std::string_view& line, const std::function<void()>& whenQuiet) {
    if (badCount_) RefuseBadCount(*badCount_);
    SocketSource plain(socket_, whenQuiet);
    std::optional<TlsStream::Source> encrypted;
    if (tls_) encrypted.emplace(tls_->Bytes(whenQuiet));
    ByteSource& source = encrypted ? static_cast<ByteSource&>(*encrypted) : plain;
    bool gotLine;
    try {
        gotLine = reader_.ReadLine(source, line);
    } catch (const ELineTooLong&) {
        // The peer's line is refused: its sender must not wait on, and the
        // operator hears of it as of any connection refused.
        socket_.ResetWhenReleased();
        if (refused_ != nullptr) refused_->Count(RefusedConnections::Cause::LineBudget);
        throw EWinshoeSocketError("Out of line memory");
    } catch (const EBadOctetCount& bad) {
        RefuseBadCount(bad.bytes);
    }
    if (!gotLine) throw EWinshoeSocketError("Connection closed gracefully");
}

bool TWinshoeServer::ReadBufferedLn(std::string_view& line) {
    if (badCount_) return false;
    try {
        return reader_.ReadBufferedLine(line);
    } catch (const EBadOctetCount& bad) {
        badCount_ = bad.bytes;
        return false;
    }
}

// ---- TCP listener ---------------------------------------------------------

TWinshoeListener::TWinshoeListener() {
    // The check runs from the module's creation on, with or without connections.
    platform::StartTimer(TimeoutCheckInterval, [this] { CheckSessionTimeouts(); });
    // The operator hears of refused connections within a second of the
    // first; a burst of them comes as one line.
    platform::StartTimer(std::chrono::seconds(1), [this] { refused_.TellWhenDue(); });
}

void TWinshoeListener::SetActive(bool active) {
    if (!active || active_) return;
    socket_ = Opened(platform::OpenTcpListener, Port, BindAddress);
    Port = platform::BoundPort(socket_);
    if (Tls != nullptr) ReserveTlsBuffers = true;
    platform::StartThread(AcceptStack, [this] { Accept(); });
    active_ = true;
    TellLeftOutRefusals(Allowed, refusals_);
}

void TWinshoeListener::Accept() {
    using Cause = RefusedConnections::Cause;
    // Connections reset while waiting, for want of a descriptor; counted
    // as they go, as the wait may last long after a burst of them.
    const std::function<void()> withoutDescriptor = [this] { refused_.Count(Cause::NoDescriptor); };
    for (;;) {
        platform::Socket connection;
        try {
            platform::Peer peer;
            try {
                connection = platform::AcceptConnection(socket_, peer, withoutDescriptor);
            } catch (const platform::SocketError&) {
                if (!socket_.IsOpen()) return;
                // Out of descriptors or memory: the connection waits in the
                // system's queue. Give the system a moment instead of
                // spinning, then take the next connection.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            if (!Allows(Allowed, peer, refusals_)) {
                // Nothing of it is read: it is released here, with a reset.
                connection.ResetWhenReleased();
                continue;
            }
            if (auto cause = StartServing(std::move(connection), std::move(peer))) refused_.Count(*cause);
        } catch (const std::bad_alloc&) {
            // What could not be had was the connection's at hand: it goes
            // with a reset, and the next one may find memory again.
            connection.ResetWhenReleased();
            connection = platform::Socket();
            refused_.Count(Cause::NoMemory);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

std::optional<RefusedConnections::Cause> TWinshoeListener::StartServing(platform::Socket connection,
                                                                        platform::Peer peer) {
    using Cause = RefusedConnections::Cause;
    std::list<std::shared_ptr<TWinshoeServerThread>>::iterator self;
    try {
        std::lock_guard<std::mutex> guard(threadsLock_);
        if (threads_.size() >= MaxConnections) {
            connection.ResetWhenReleased();
            return Cause::Cap;
        }
        threads_.push_front(std::make_shared<TWinshoeServerThread>(std::make_unique<TWinshoeServer>(
            std::move(connection), std::move(peer), LineFraming, &refused_, Tls ? Tls->Current() : nullptr)));
        self = threads_.begin();
    } catch (const std::bad_alloc&) {
        connection.ResetWhenReleased();  // where it was not yet handed on
        return Cause::NoMemory;
    }
    try {
        platform::StartThread(ConnectionStack, [this, self] { Serve(self); });
        return std::nullopt;
    } catch (const std::exception&) {
        // No thread to serve it (too many threads, no memory for a stack).
        std::lock_guard<std::mutex> guard(threadsLock_);
        (*self)->Connection()->Refuse();
        threads_.erase(self);
        return Cause::NoThread;
    }
}

void TWinshoeListener::CloseConnections() {
    std::lock_guard<std::mutex> guard(threadsLock_);
    for (auto& thread : threads_) thread->Connection()->ShutReceiving();
}

void TWinshoeListener::Serve(std::list<std::shared_ptr<TWinshoeServerThread>>::iterator self) {
    TWinshoeServerThread* thread = self->get();
    try {
        if (!thread->Connection()->StartTls()) throw EWinshoeSocketError("TLS handshake failed");
        for (;;) {
            if (OnExecute) OnExecute(thread);
        }
    } catch (...) {
        // A peer that closed or reset, and any other failure of the handler,
        // end this connection quietly.
    }
    thread->Data.reset();  // may write what it held: outside the lock
    std::lock_guard<std::mutex> guard(threadsLock_);
    threads_.erase(self);  // the last owner: the socket is released here
}

void TWinshoeListener::CheckSessionTimeouts() {
    if (SessionTimeout <= 0) return;
    auto now = std::chrono::steady_clock::now();
    auto timeout = std::chrono::minutes(SessionTimeout);
    std::lock_guard<std::mutex> guard(threadsLock_);
    for (auto& thread : threads_) {
        TWinshoeServer* connection = thread->Connection();
        if (now - connection->LastActivity < timeout) continue;
        bool keepAlive = false;
        if (OnSessionTimeout) OnSessionTimeout(thread.get(), keepAlive);
        if (keepAlive) {
            connection->LastActivity = now;
        } else {
            connection->Disconnect();
        }
    }
}
