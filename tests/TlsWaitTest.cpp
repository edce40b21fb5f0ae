// The TLS layer's wait for a connection's socket: it ends when bytes come,
// and when another thread shuts the socket's receiving (the stop) or
// interrupts it, as a plain connection's receive does, long before a limit
// of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/Sockets.h"
#include "platform/openssl/TlsSystem.h"
#include "tests/support/ClientSockets.h"

namespace {

using namespace std::chrono_literals;

TEST(TlsWaitTest, EndsAtBytesAndAtShutReceivingOrInterrupt) {
    struct Case {
        const char* name;
        std::function<void(platform::Socket&, platform::testing::TcpConnection&)> act;
    };
    const Case cases[] = {
        {"bytes", [](platform::Socket&, platform::testing::TcpConnection& client) { client.SendAll("x"); }},
        {"ShutReceiving", [](platform::Socket& connection, platform::testing::TcpConnection&) { connection.ShutReceiving(); }},
        {"Interrupt", [](platform::Socket& connection, platform::testing::TcpConnection&) { connection.Interrupt(); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        platform::Socket listener = platform::OpenTcpListener(0);
        auto client = platform::testing::TcpConnection::Connect(platform::BoundPort(listener));
        platform::Peer peer;
        platform::Socket connection = platform::AcceptConnection(listener, peer);
        platform::tls_system::MakeNonBlocking(connection);
        EXPECT_FALSE(platform::tls_system::WaitOnce(connection, false, 0)) << "nothing has come";

        auto took = std::make_shared<std::promise<std::chrono::steady_clock::duration>>();
        std::future<std::chrono::steady_clock::duration> waited = took->get_future();
        std::thread waiter([&connection, took] {
            auto started = std::chrono::steady_clock::now();
            (void)platform::tls_system::WaitOnce(connection, false, 60000);
            took->set_value(std::chrono::steady_clock::now() - started);
        });
        std::this_thread::sleep_for(50ms);
        each.act(connection, client);
        if (waited.wait_for(10s) != std::future_status::ready) {
            connection.Interrupt();
            waiter.join();
            ADD_FAILURE() << "the wait did not end";
            continue;
        }
        waiter.join();
        // Where the system's wait cannot be woken it still ends every 5 s on
        // its own: one that ended only so was not woken.
        EXPECT_LT(waited.get(), 4s);
    }
}

}  // namespace
