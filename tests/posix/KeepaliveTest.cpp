// A peer that vanishes without a word (power cut, pulled cable, a NAT that
// forgot it) must not hold its connection's slot for ever: every accepted
// connection is probed while idle, and given up when unanswered.

#include <gtest/gtest.h>

#include "platform/Sockets.h"
#include "tests/support/ClientSockets.h"
#include "tests/support/ProbeOptions.h"

namespace {

TEST(KeepaliveTest, AVanishedPeersConnectionIsGivenUpWithinMinutes) {
    platform::Socket listener = platform::OpenTcpListener(0);
    auto client = platform::testing::TcpConnection::Connect(platform::BoundPort(listener));
    platform::Peer peer;
    platform::Socket connection = platform::AcceptConnection(listener, peer);
    const platform::testing::ProbeOptions options = platform::testing::ProbeOptionsOf(connection.Handle());
    EXPECT_TRUE(options.keepalive);
    ASSERT_GT(options.idleSeconds, 0);
    ASSERT_GT(options.intervalSeconds, 0);
    ASSERT_GT(options.probes, 0);
    // Silent for the idle time, then every probe unanswered: the slot is
    // free after at most three minutes, not the system's two hours.
    const int probedOut = options.idleSeconds + options.intervalSeconds * options.probes;
    EXPECT_LE(probedOut, 180);
    // A peer that stops acknowledging (probes included) goes no later.
    EXPECT_GT(options.unacknowledgedMilliseconds, 0);
    EXPECT_LE(options.unacknowledgedMilliseconds, 180 * 1000);
}

}  // namespace
