#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Sockets.h"
#include "tests/support/ClientSockets.h"

namespace {

using namespace std::chrono_literals;

// Runs `wait` on a thread of its own, interrupts `socket` and tells whether
// the wait ended. A wait that does not end is left behind (its thread
// detached) so that the test fails instead of hanging.
bool InterruptEndsTheWait(platform::Socket& socket, std::function<void()> wait) {
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    std::thread waiter([wait, ended] {
        wait();
        ended->set_value();
    });
    // Most often the thread is blocked by now; otherwise its call comes
    // after the interrupt and must end just as well.
    std::this_thread::sleep_for(50ms);
    socket.Interrupt();
    if (done.wait_for(10s) != std::future_status::ready) {
        waiter.detach();
        return false;
    }
    waiter.join();
    // The handle stays with its owner until the owner goes.
    EXPECT_GE(socket.Handle(), 0);
    EXPECT_FALSE(socket.IsOpen());
    socket.Interrupt();  // a second time changes nothing
    return true;
}

TEST(SocketsTest, InterruptEndsAWaitingReceiveAcceptOrRead) {
    platform::Socket udp = platform::OpenUdpSocket(0);
    std::vector<char> buffer(4 * 1024);
    platform::ReceivedDatagram received[4];
    std::size_t taken = 99;
    EXPECT_TRUE(InterruptEndsTheWait(udp, [&] { taken = platform::ReceiveDatagrams(udp, buffer.data(), 1024, received, 4); }));
    EXPECT_EQ(taken, 0u);

    platform::Socket listener = platform::OpenTcpListener(0);
    bool acceptFailed = false;
    EXPECT_TRUE(InterruptEndsTheWait(listener, [&] {
        try {
            platform::Peer peer;
            platform::AcceptConnection(listener, peer);
        } catch (const platform::SocketError&) {
            acceptFailed = true;
        }
    }));
    EXPECT_TRUE(acceptFailed);

    platform::Socket secondListener = platform::OpenTcpListener(0);
    auto client = platform::testing::TcpConnection::Connect(platform::BoundPort(secondListener));
    platform::Peer peer;
    platform::Socket connection = platform::AcceptConnection(secondListener, peer);
    EXPECT_EQ(peer.address, "127.0.0.1");
    EXPECT_EQ(peer.port, client.LocalPort());
    // The read ends with the connection's end or a failure, never with data.
    EXPECT_TRUE(InterruptEndsTheWait(connection, [&] {
        try {
            EXPECT_EQ(platform::ReceiveStream(connection, buffer.data(), buffer.size()), 0u);
        } catch (const platform::SocketError&) {
        }
    }));
}

// Shut for receiving (the stop's CloseConnections), a connection's read
// ends as at its peer's orderly close, and so does every later one, however
// much the peer still sends: its thread ends instead of reading on.
TEST(SocketsTest, ShutReceivingEndsTheReadsAsThePeersClose) {
    platform::Socket listener = platform::OpenTcpListener(0);
    auto client = platform::testing::TcpConnection::Connect(platform::BoundPort(listener));
    platform::Peer peer;
    platform::Socket connection = platform::AcceptConnection(listener, peer);
    std::vector<char> buffer(4 * 1024);
    auto got = std::make_shared<std::promise<std::size_t>>();
    std::future<std::size_t> received = got->get_future();
    std::thread reader([&connection, &buffer, got] {
        try {
            got->set_value(platform::ReceiveStream(connection, buffer.data(), buffer.size()));
        } catch (const platform::SocketError&) {
            got->set_value(99);
        }
    });
    std::this_thread::sleep_for(50ms);
    connection.ShutReceiving();
    if (received.wait_for(10s) != std::future_status::ready) {
        reader.detach();
        FAIL() << "the waiting read did not end";
    }
    reader.join();
    EXPECT_EQ(received.get(), 0u);
    try {
        client.SendAll(std::string(64 * 1024, 'x'));
    } catch (const platform::testing::ClientSocketError&) {
        // a system may answer bytes for a shut receiver with a reset
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(platform::ReceiveStream(connection, buffer.data(), buffer.size()), 0u);
    connection.ShutReceiving();  // a second time changes nothing
    EXPECT_GE(connection.Handle(), 0);
}

// Interrupts `socket` unless the test lets it go within ten seconds: a wait
// for something that never comes fails the test instead of hanging it.
class InterruptUnlessDone {
public:
    explicit InterruptUnlessDone(platform::Socket& socket)
        : watcher_([this, &socket] {
              std::unique_lock<std::mutex> guard(lock_);
              if (!doneChanged_.wait_for(guard, 10s, [this] { return done_; })) socket.Interrupt();
          }) {}
    ~InterruptUnlessDone() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
        }
        doneChanged_.notify_one();
        watcher_.join();
    }

private:
    std::mutex lock_;  // guards done_
    std::condition_variable doneChanged_;
    bool done_ = false;
    std::thread watcher_;
};

// Each datagram gets its own slot and its own outcome, in the order sent,
// however many one call takes; only a whole datagram is a Datagram, with
// its sender's address as a line shows it and as the senders' list
// compares it.
TEST(SocketsTest, ReceiveDatagramsTellsEachOutcomeAndSender) {
    constexpr std::size_t Slot = 16;
    struct DatagramCase {
        const char* name;
        std::string bytes;
        platform::ReceiveOutcome outcome;
    };
    const DatagramCase cases[] = {
        {"short", "hello", platform::ReceiveOutcome::Datagram},
        {"empty", "", platform::ReceiveOutcome::Empty},
        {"one byte longer than the slot", std::string(Slot + 1, 'x'), platform::ReceiveOutcome::Truncated},
        {"as long as the slot", std::string(Slot, 'y'), platform::ReceiveOutcome::Datagram},
    };
    constexpr std::size_t Count = std::size(cases);
    platform::Socket socket = platform::OpenUdpSocket(0);
    platform::testing::UdpSender sender(platform::BoundPort(socket));
    for (const DatagramCase& datagram : cases) sender.Send(datagram.bytes);

    std::vector<char> buffers(Count * Slot);
    platform::ReceivedDatagram received[Count];
    std::size_t taken = 0;
    {
        InterruptUnlessDone guard(socket);
        while (taken < Count) {
            std::size_t now = platform::ReceiveDatagrams(socket, buffers.data() + taken * Slot, Slot,
                                                         received + taken, Count - taken);
            ASSERT_GT(now, 0u) << "interrupted after " << taken << " datagrams";
            taken += now;
        }
    }
    const platform::AddressBytes loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    for (std::size_t i = 0; i < Count; ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(received[i].outcome, cases[i].outcome);
        if (cases[i].outcome != platform::ReceiveOutcome::Datagram) continue;
        EXPECT_EQ(std::string(buffers.data() + i * Slot, received[i].length), cases[i].bytes);
        EXPECT_EQ(received[i].from.address, "127.0.0.1");
        EXPECT_EQ(received[i].from.port, sender.LocalPort());
        EXPECT_EQ(received[i].from.bytes, loopback);
    }
}

// What a connection's reader relies on: a look that takes nothing, a
// receive that declines to wait, and the peer's orderly close as 0 (or
// false).
TEST(SocketsTest, StreamReceivesTellBytesAndThePeersClose) {
    platform::Socket listener = platform::OpenTcpListener(0);
    auto client = platform::testing::TcpConnection::Connect(platform::BoundPort(listener));
    platform::Peer peer;
    platform::Socket connection = platform::AcceptConnection(listener, peer);
    char buffer[8];
    std::size_t received = 99;
    InterruptUnlessDone guard(connection);
    EXPECT_FALSE(platform::ReceiveArrived(connection, buffer, sizeof buffer, received));
    client.SendAll("a");
    EXPECT_TRUE(platform::WaitForStream(connection));
    ASSERT_TRUE(platform::ReceiveArrived(connection, buffer, sizeof buffer, received));
    EXPECT_EQ(std::string(buffer, received), "a");
    EXPECT_FALSE(platform::ReceiveArrived(connection, buffer, sizeof buffer, received));

    client.Close();
    // The close may show here already or only at the wait that follows.
    if (platform::ReceiveArrived(connection, buffer, sizeof buffer, received)) {
        EXPECT_EQ(received, 0u);
    }
    EXPECT_FALSE(platform::WaitForStream(connection));
    EXPECT_EQ(platform::ReceiveStream(connection, buffer, sizeof buffer), 0u);
    EXPECT_TRUE(connection.IsOpen()) << "the guard interrupted a wait";
}

}  // namespace
