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

// A failure as the activation tells it.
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

// What the peers' lines may hold in all copies: in the readers, queued for
// the console (with the operator's lines they cause) and in the file's text
// at a time (a group and the longest line). A few hundred peers each sending
// a line near the limit to a stalled console cannot take the memory.
constexpr std::size_t PeersLinesBudget = 256 * 1024 * 1024;
constexpr std::size_t FileGroupBytes = LineReader::DefaultLineLimit + console::GroupBytes;
constexpr std::size_t OneLineBuffer = LineReader::DefaultLineLimit + 2 * LineReader::BufferChunk;
// The readers' share; the buffer of a line given up may stay on top of it
// while its thread wakes.
constexpr std::size_t ConnectionsLineBudget = PeersLinesBudget - console::ConsoleQueueBytes -
                                              2 * console::OperatorQueueBytes - FileGroupBytes - OneLineBuffer;
// With TLS, each connection's library buffers take their share: all
// connections at once may be in the middle of a record.
constexpr std::size_t TlsBuffersBudget = MaxConnections * platform::TlsConnectionBufferBytes;
static_assert(TlsBuffersBudget < ConnectionsLineBudget / 2, "TLS leaves the lines most of their budget");
// Set by a TLS listener's activation, before the first connection makes
// the budget.
bool ReserveTlsBuffers = false;

// Independent of `ulimit -s`: every thread ran with 16 KiB (PTHREAD_STACK_MIN)
// serving lines of up to 100 KB with -d, -i and -f, a reset connection's
// failure included; eight times that leaves room for a locale or a later
// handler. Only the pages a thread touches become memory.
constexpr std::size_t ThreadStack = 128 * 1024;

LineBudget& ConnectionLines() {
    // Never destroyed: connections use it to the end of the process.
    static LineBudget* const budget =
        new LineBudget(ConnectionsLineBudget - (ReserveTlsBuffers ? TlsBuffersBudget : 0), OneLineBuffer);
    return *budget;
}

// Whether `peer` is one of `allowed` (every peer without a list); with -i a
// refusal is told, at the pace of `refusals`.
bool Allows(const AllowedSenders* allowed, const platform::Peer& peer, RefusalNotice& refusals) {
    if (allowed == nullptr || allowed->Allows(peer.bytes)) return true;
    if (ShowSysInfo) {
        std::string line = refusals.Refused(peer.address, peer.port, RefusalNotice::Clock::now());
        if (!line.empty()) TellOperator(line);
    }
    return false;
}

// With -allow and -i: the refusals a line left out are told once the second
// is over, also when no further refusal comes to carry their count.
void TellLeftOutRefusals(const AllowedSenders* allowed, RefusalNotice& refusals) {
    if (allowed == nullptr || !ShowSysInfo) return;
    platform::StartTimer(RefusalNotice::Interval, [&refusals] {
        std::string line = refusals.LeftOut(RefusalNotice::Clock::now());
        if (!line.empty()) TellOperator(line);
    });
}

// A bad count's bytes in a trace line: control bytes would break the line.
std::string Printable(std::string bytes) {
    for (char& c : bytes) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return bytes;
}

}  // namespace

TWinshoeUDPListener::TWinshoeUDPListener() { SetUDPSize(DefaultUDPSize); }

void TWinshoeUDPListener::SetUDPSize(int size) {
    int maximum = platform::MaxUdpDatagramSize();
    if (size > maximum) throw EWinshoeException("Max UDP size is: " + std::to_string(maximum));
    udpSize_ = size > 0 ? static_cast<std::size_t>(size) : 0;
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
    for (Batch& batch : batches_) batch.buffer = std::make_unique_for_overwrite<char[]>(BatchSize * udpSize_);
    handleFilled_ = [this] { HandleFilled(); };
    platform::StartThread(ThreadStack, [this] { Receive(); });
    active_ = true;
    TellLeftOutRefusals(Allowed, refusals_);
}

void TWinshoeUDPListener::CloseSocket() {
    std::lock_guard<std::mutex> guard(socketLock_);
    socket_.Interrupt();
}

void TWinshoeUDPListener::Receive() {
    for (;;) {
        std::size_t next;
        {
            // Filled in turn, after the newest: free once the oldest is handled.
            std::unique_lock<std::mutex> guard(batchesLock_);
            batchHandled_.wait(guard, [this] { return filled_ < BatchCount; });
            next = (oldest_ + filled_) % BatchCount;
        }
        Batch& batch = batches_[next];
        batch.count = platform::ReceiveDatagrams(socket_, batch.buffer.get(), udpSize_, batch.received, BatchSize);
        if (batch.count == 0) return;  // the socket has been closed
        bool handOver;
        {
            std::lock_guard<std::mutex> guard(batchesLock_);
            ++filled_;
            // One hand-over at a time: the main thread wakes once for all
            // the batches filled meanwhile.
            handOver = !std::exchange(handOverPending_, true);
        }
        if (!handOver) continue;
        try {
            platform::PostToMainThread(handleFilled_);
        } catch (const std::bad_alloc&) {
            // Lost as those of a full socket buffer are; the next may find
            // room. Only this batch waited for the hand-over.
            std::lock_guard<std::mutex> guard(batchesLock_);
            --filled_;
            handOverPending_ = false;
        }
    }
}

// On the main thread.
void TWinshoeUDPListener::HandleFilled() {
    std::size_t first;
    std::size_t count;
    {
        std::lock_guard<std::mutex> guard(batchesLock_);
        first = oldest_;
        count = filled_;
        // What is filled from now on needs a hand-over of its own.
        handOverPending_ = false;
    }
    for (std::size_t taken = 0; taken < count; ++taken) {
        Batch& batch = batches_[(first + taken) % BatchCount];
        for (std::size_t i = 0; i < batch.count; ++i) {
            const platform::ReceivedDatagram& datagram = batch.received[i];
            // Empty and oversized datagrams and failed receives give no line.
            if (datagram.outcome != platform::ReceiveOutcome::Datagram || !OnUDPRead) continue;
            if (!Allows(Allowed, datagram.from, refusals_)) continue;
            try {
                OnUDPRead(this, std::string_view(batch.buffer.get() + i * udpSize_, datagram.length),
                          datagram.from.address, datagram.from.port);
            } catch (...) {
                // A failed handler ends that datagram's reception only.
            }
        }
    }
    try {
        if (OnUDPReadDone) OnUDPReadDone(this);
    } catch (...) {
        // A console that fails loses the group's console lines only.
    }
    {
        std::lock_guard<std::mutex> guard(batchesLock_);
        oldest_ = (first + count) % BatchCount;
        filled_ -= count;
    }
    batchHandled_.notify_one();
}

class TWinshoeServer::SocketSource : public ByteSource {
public:
    SocketSource(platform::Socket& socket, const std::function<void()>& whenQuiet)
        : socket_(socket), whenQuiet_(whenQuiet) {}
    std::size_t Receive(char* buffer, std::size_t capacity) override {
        return platform::ReceiveStream(socket_, buffer, capacity);
    }
    bool ReceiveArrived(char* buffer, std::size_t capacity, std::size_t& received) override {
        return platform::ReceiveArrived(socket_, buffer, capacity, received);
    }
    bool WaitForBytes() override {
        if (whenQuiet_) whenQuiet_();
        return platform::WaitForStream(socket_);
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
    // Nothing after a bad count can be read: the sender learns it at once.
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
        // Its sender must not wait on, and the operator hears of it as of
        // any connection refused.
        socket_.ResetWhenReleased();
        if (refused_ != nullptr) refused_->Count(RefusedConnections::Cause::LineBudget);
        throw EWinshoeSocketError("Out of line memory");
    } catch (const EBadOctetCount& bad) {
        RefuseBadCount(bad.bytes);
    } catch (const platform::SocketError& error) {
        throw EWinshoeSocketError(error.Description());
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

TWinshoeListener::TWinshoeListener() {
    platform::StartTimer(TimeoutCheckInterval, [this] { CheckSessionTimeouts(); });
    // Within a second of the first refusal; a burst comes as one line.
    platform::StartTimer(std::chrono::seconds(1), [this] { refused_.TellWhenDue(); });
}

void TWinshoeListener::SetActive(bool active) {
    if (!active || active_) return;
    socket_ = Opened(platform::OpenTcpListener, Port, BindAddress);
    Port = platform::BoundPort(socket_);
    if (Tls != nullptr) ReserveTlsBuffers = true;
    platform::StartThread(ThreadStack, [this] { Accept(); });
    active_ = true;
    TellLeftOutRefusals(Allowed, refusals_);
}

void TWinshoeListener::Accept() {
    using Cause = RefusedConnections::Cause;
    // Counted as they go: the wait for a descriptor may outlast a burst.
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
                // system's queue; a moment's pause instead of spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            if (!Allows(Allowed, peer, refusals_)) {
                connection.ResetWhenReleased();
                continue;
            }
            if (auto cause = StartServing(std::move(connection), std::move(peer))) refused_.Count(*cause);
        } catch (const std::bad_alloc&) {
            // The connection at hand goes; the next may find memory again.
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
        platform::StartThread(ThreadStack, [this, self] { Serve(self); });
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
        // A peer's close or reset, or a failed handler, ends it quietly.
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
