#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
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

}  // namespace
