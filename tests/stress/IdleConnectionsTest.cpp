// Peers that sent a burst and went quiet: what their connections keep is
// little beyond their threads, and once they are gone the receiver is back
// near its idle size, whatever the burst made its buffers hold.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/Receiver.h"
#include "tests/stress/Support.h"
#include "tests/support/ClientSockets.h"
#include "tests/support/OwnLimits.h"

namespace e2e {
namespace {

using platform::testing::TcpConnection;

constexpr int kConnections = 2048;  // the most the receiver serves at once
// A burst of short lines: each connection's group gathers hundreds of
// messages at once, and its receive buffer grows to its kept size.
constexpr int kBurstLines = 300;
constexpr std::size_t kTextSize = 38;

// Measured settled on a 15-core machine under a load of 10 to 36, and on
// two of its cores beside two busy loops: 31-32 MiB with 2,048 quiet
// connections (16 MiB of it their threads' stacks), 8-12 MiB once they are
// gone: 3.5 MiB program and libraries, 2.5 MiB the C library's cache of
// thread stacks (40 MiB of stack size, about 310 stacks of which only the
// top pages stay), 3-5 MiB the allocator's eight heaps, whose free tops no
// trim gives back. With the allocator's eight heaps per core the figures
// were 39 and 22-36 MiB; keeping what the bursts needed gave 135 and 42 MiB.
// The bounds leave room for a busier or a larger machine.
constexpr long kQuietBoundKiB = 64 * 1024;
constexpr long kGoneBoundKiB = 24 * 1024;
// The memory freed goes back to the system within seconds; a busy machine
// may take longer to run the receiver's threads and its timer.
constexpr auto kSettleLimit = std::chrono::seconds(20);

// Waits until the resident memory is at most `boundKiB`; the figure goes
// into the test's output either way.
::testing::AssertionResult ResidentFallsTo(int pid, long boundKiB, const char* when) {
    auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
    for (;;) {
        std::optional<ProcessFigures> figures = FiguresOf(pid);
        if (!figures) return ::testing::AssertionFailure() << "process " << pid << " has ended";
        if (figures->currentKiB <= boundKiB || std::chrono::steady_clock::now() >= deadline) {
            std::cout << "[  figures ] " << when << ": " << figures->currentKiB << " KiB resident, "
                      << figures->threads << " threads\n";
            if (figures->currentKiB <= boundKiB) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << when << ": " << figures->currentKiB << " KiB resident, above "
                                                 << boundKiB << " KiB";
        }
        std::this_thread::sleep_for(100ms);
    }
}

TEST(IdleConnections, QuietPeersAfterABurstKeepLittleAndGiveItBackWhenGone) {
    if (!MemoryMeansTheReceiver()) GTEST_SKIP() << "the figures of /proc are not the receiver's alone here";
    if (platform::testing::RaiseOpenFileLimit(kConnections + 64) < kConnections + 64) {
        GTEST_SKIP() << "the test's own limit of open files is below " << kConnections + 64;
    }
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0"}, directory.Path());
    const std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    const int pid = receiver.Process().Pid();

    std::string burst;
    for (int line = 0; line < kBurstLines; ++line) burst += std::string(kTextSize, 'b') + "\r\n";
    std::vector<TcpConnection> quiet;
    std::size_t consoleBytes = 0;
    for (int c = 0; c < kConnections; ++c) {
        quiet.push_back(TcpConnection::Connect(port));
        quiet.back().SendAll(burst);  // fits the socket's buffers: never waits
        consoleBytes += kBurstLines * MessageLine(quiet.back().LocalPort(), std::string(kTextSize, 'b')).size();
    }
    // Every line handled: each connection now waits for its quiet peer.
    ASSERT_TRUE(receiver.WaitForMessageBytes(consoleBytes, std::chrono::seconds(60)));
    EXPECT_TRUE(ResidentFallsTo(pid, kQuietBoundKiB, "2048 quiet connections after a burst"));

    quiet.clear();
    ASSERT_TRUE(ThreadsFallTo(pid, IdleThreads()));
    EXPECT_TRUE(ResidentFallsTo(pid, kGoneBoundKiB, "the connections gone"));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

}  // namespace
}  // namespace e2e
