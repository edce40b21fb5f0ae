// TLS peers that hold on or keep sending: handshakes that never finish
// beside an honest sender, the stop under streaming TLS connections, and a
// certificate renewed while senders stream.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ClientSockets.h"
#include "tests/e2e/Receiver.h"
#include "tests/e2e/TlsSupport.h"
#include "tests/stress/Support.h"

namespace e2e {
namespace {

using platform::testing::ClientSocketError;
using platform::testing::TcpConnection;

// The receiver's handshake deadline.
constexpr auto kHandshakeDeadline = 10s;

// Whether the peer has ended the connection (in order or with a reset)
// within `limit`; bytes before the end (an alert) are read past.
bool EndedWithin(TcpConnection& connection, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[256];
    try {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            std::optional<std::size_t> received = connection.Receive(buffer, sizeof buffer, left);
            if (!received) return false;
            if (*received == 0) return true;
        }
    } catch (const ClientSocketError&) {
        return true;
    }
}

// Peers that send the first bytes of a ClientHello and wait hold their
// slots only until the deadline; an honest sender beside them is served at
// once; the operator hears of every one; their threads go.
TEST(TlsStalledHandshakes, HoldNoSlotPastTheDeadlineAndDelayNobody) {
    REQUIRE_TLS_TOOLS();
    TempDir directory;
    Receiver receiver({"-tls", Certificates()->server, "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    const int pid = receiver.Process().Pid();
    ASSERT_TRUE(ThreadsFallTo(pid, IdleThreads()));

    constexpr int kStallers = 400;
    // A handshake record's header and the start of a ClientHello: the
    // receiver waits for the rest, which never comes.
    const std::string halfHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    std::vector<TcpConnection> stallers;
    const auto stalledAt = std::chrono::steady_clock::now();
    for (int i = 0; i < kStallers; ++i) {
        stallers.push_back(TcpConnection::Connect(port));
        stallers.back().SendAll(halfHello);
    }

    std::string output;
    ASSERT_TRUE(RanTlsClient(port, {"<13>ehrlich"}, 0, &output));
    ASSERT_TRUE(receiver.WaitForMessage(MessageLine(ClientPort(output), "<13>ehrlich")));
    if (std::optional<ProcessFigures> figures = FiguresOf(pid); figures && ThreadsMeanTheReceiver()) {
        EXPECT_GE(figures->threads, IdleThreads() + kStallers / 2) << "the stallers have no threads of their own";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - stalledAt, kHandshakeDeadline)
        << "the honest sender waited as long as the stallers may";

    int ended = 0;
    for (TcpConnection& staller : stallers) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stalledAt + kHandshakeDeadline + kWait -
                                                                          std::chrono::steady_clock::now());
        if (EndedWithin(staller, std::max(left, std::chrono::milliseconds(1)))) ++ended;
    }
    EXPECT_EQ(ended, kStallers);
    EXPECT_GE(std::chrono::steady_clock::now() - stalledAt, kHandshakeDeadline - 1s) << "ended before the deadline";
    EXPECT_TRUE(ThreadsFallTo(pid, IdleThreads()));
    EXPECT_TRUE(TellsOfRefusalsFor(receiver, "TLS-Handshake gescheitert", kStallers));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// The numbered lines of tls_client.py's streams, by connection, in the
// order shown. The stop hands on what a connection had of its next
// message as its last line: such a cut line is counted apart; any other
// line of another form, or a line after a cut one, counts as bad.
struct Streams {
    std::map<int, std::vector<int>> numbers;
    std::map<int, int> cut;
    int bad = 0;
};

Streams StreamsIn(const std::vector<std::string>& lines) {
    static const std::regex form("<<127\\.0\\.0\\.1:[0-9]+>> \\|s([0-9]+)-([0-9]{6}) x{40}");
    static const std::regex start("<<127\\.0\\.0\\.1:[0-9]+>> \\|s([0-9]+)-[0-9]{0,6}( x{0,40})?");
    Streams streams;
    std::smatch match;
    for (const std::string& line : lines) {
        if (line.starts_with("  >>")) continue;
        if (std::regex_match(line, match, form)) {
            int sender = std::stoi(match[1]);
            if (streams.cut[sender] > 0) ++streams.bad;
            streams.numbers[sender].push_back(std::stoi(match[2]));
        } else if (std::regex_match(line, match, start)) {
            ++streams.cut[std::stoi(match[1])];
        } else {
            ++streams.bad;
        }
    }
    return streams;
}

// Every number from 0 on, in order, each once.
::testing::AssertionResult Consecutive(const std::vector<int>& numbers) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] != static_cast<int>(i)) {
            return ::testing::AssertionFailure() << "line " << i << " is number " << numbers[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// The stop under 20 streaming TLS connections: exit 99, one trailer at the
// end of the file, every line whole, each connection's lines without a gap,
// and the file holds what the console shows of each.
TEST(TlsStreamsUnderLoad, StopLeavesWholeLinesAndTheTrailer) {
    REQUIRE_TLS_TOOLS();
    TempDir directory;
    const std::string logName = directory / "tls-stop.log";
    const std::vector<std::string> arguments = {"-tls", Certificates()->server, "-p", "0", "-f", logName};
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    ChildProcess senders(TlsClient(port, {"--connections", "20"}));
    // Every connection is streaming.
    bool flowing = true;
    for (int sender = 0; sender < 20 && flowing; ++sender) {
        flowing = receiver.WaitForMessage("|s" + std::to_string(sender) + "-000500 ");
    }
    receiver.Signal(ControlSignal::Interrupt);
    ExitResult exit = receiver.WaitForExit();
    ASSERT_TRUE(flowing);
    EXPECT_EQ(exit, ExitResult::Code(99));
    senders.WaitForExit(kWait);

    std::string console = receiver.Messages();
    EXPECT_TRUE(console.ends_with("\r\n")) << "the last console line is cut";
    Streams shown = StreamsIn(CrLfLines(console));
    EXPECT_EQ(shown.bad, 0);
    EXPECT_EQ(shown.numbers.size(), 20u);
    for (const auto& [sender, numbers] : shown.numbers) EXPECT_TRUE(Consecutive(numbers)) << "connection " << sender;
    for (const auto& [sender, count] : shown.cut) EXPECT_LE(count, 1) << "connection " << sender;

    std::string content = ReadFile(logName);
    ASSERT_TRUE(content.ends_with(Trailer(logName))) << "the trailer is not at the end";
    std::vector<std::string> fileLines = CrLfLines(content.substr(0, content.size() - Trailer(logName).size()));
    const std::size_t header = 9 + arguments.size();
    ASSERT_GT(fileLines.size(), header);
    Streams filed = StreamsIn(std::vector<std::string>(fileLines.begin() + header, fileLines.end()));
    EXPECT_EQ(filed.bad, 0);
    EXPECT_LE(filed.cut.size(), shown.cut.size());
    // A line reaches the console before the file: the file holds, per
    // connection, the beginning of what the console shows.
    for (const auto& [sender, numbers] : filed.numbers) {
        const auto& onConsole = shown.numbers[sender];
        EXPECT_TRUE(numbers.size() <= onConsole.size() && std::equal(numbers.begin(), numbers.end(), onConsole.begin()))
            << "connection " << sender;
    }
}

// A certificate renewed while 4 connections stream: they go on and lose no
// line, and a connection made after the renewal meets the new certificate.
TEST(TlsStreamsUnderLoad, RenewalLosesNoLineOfOpenConnections) {
    REQUIRE_TLS_TOOLS();
    TempDir directory;
    const std::string certificate = directory / "server.pem";
    std::filesystem::copy_file(Certificates()->server, DiskPath(certificate));
    Receiver receiver({"-tls", certificate, "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    ChildProcess senders(TlsClient(port, {"--connections", "4", "--seconds", "6", "--pause", "0.02"}));
    ASSERT_TRUE(receiver.WaitForMessageBytes(100000));
    ReplaceFile(certificate, ReadFile(Certificates()->serverRenewed));
    ASSERT_TRUE(receiver.WaitForMessage("  >>TLS-Zertifikat neu geladen: " + Certificates()->serverRenewedFingerprint));
    std::string output;
    ASSERT_TRUE(RanTlsClient(port, {"--pin", Certificates()->serverRenewedFingerprint, "<13>nach der Erneuerung"}, 0,
                             &output));
    ASSERT_EQ(senders.WaitForExit(kWait), ExitResult::Code(0)) << senders.Output();

    // Each stream's count, as it says it sent them ("connection 2 sent 12345").
    std::map<int, int> sent;
    static const std::regex said("connection ([0-9]+) sent ([0-9]+)");
    const std::string told = senders.Output();
    for (std::sregex_iterator it(told.begin(), told.end(), said), end; it != end; ++it) {
        sent[std::stoi((*it)[1])] = std::stoi((*it)[2]);
    }
    ASSERT_EQ(sent.size(), 4u) << told;
    std::string last;
    for (const auto& [sender, count] : sent) {
        char number[16];
        std::snprintf(number, sizeof number, "%06d", count - 1);
        last = "|s" + std::to_string(sender) + "-" + number + " ";
        ASSERT_TRUE(receiver.WaitForMessage(last));
    }
    // Behind the streams' lines where the console is slow.
    ASSERT_TRUE(receiver.WaitForMessage(MessageLine(ClientPort(output), "<13>nach der Erneuerung")));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    Streams shown = StreamsIn(CrLfLines(receiver.Messages()));
    EXPECT_EQ(shown.bad, 1) << "only the line after the renewal is of another form";
    EXPECT_TRUE(shown.cut.empty() || std::all_of(shown.cut.begin(), shown.cut.end(),
                                                 [](const auto& entry) { return entry.second == 0; }));
    for (const auto& [sender, count] : sent) {
        EXPECT_EQ(shown.numbers[sender].size(), static_cast<std::size_t>(count)) << "connection " << sender;
        EXPECT_TRUE(Consecutive(shown.numbers[sender])) << "connection " << sender;
    }
}

}  // namespace
}  // namespace e2e
