// Hostile peers: whatever one sends, the receiver prints only what the line
// rules make of it, stays small, ends the threads of ended connections and
// goes on serving everyone else, which a fresh client's line shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/Receiver.h"
#include "tests/stress/Support.h"
#include "tests/support/ClientSockets.h"

namespace e2e {
namespace {

using platform::testing::ClientSocketError;
using platform::testing::TcpConnection;
using platform::testing::UdpSender;

// Sends one line from a client that has not been seen before and gives the
// console line it must become.
std::string FreshTcpLine(std::uint16_t port, const std::string& text) {
    TcpConnection fresh = TcpConnection::Connect(port);
    fresh.SendAll(text + "\r\n");
    return MessageLine(fresh.LocalPort(), text);
}

std::string FreshUdpLine(std::uint16_t port, const std::string& text) {
    UdpSender fresh(port);
    fresh.Send(text);
    return MessageLine(fresh.LocalPort(), text);
}

std::string RandomBytes(std::mt19937& random, std::size_t size) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(byte(random));
    return bytes;
}

// ---- TCP ------------------------------------------------------------------

// What the operator hears of connections whose line the budget gave up.
const std::string kGivenUpLine = "  >>TCP-Verbindungen abgewiesen: ";

// 64 MiB without CR LF: the receiver drops the line beyond its limit of
// 16 MiB as it arrives, never holding what the peer sent, and the
// connection goes on with the line after the dropped one's CR LF.
TEST(HostileTcpPeer, SixtyFourMiBWithoutLineEndIsDroppedAndTheStreamGoesOn) {
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    constexpr std::size_t kMiB = 1 << 20;
    TcpConnection flood = TcpConnection::Connect(port);
    const std::string chunk(kMiB, 'a');
    for (int i = 0; i < 64; ++i) flood.SendAll(chunk);
    flood.SendAll("\r\nnach der Flut\r\n");
    const std::string after = MessageLine(flood.LocalPort(), "nach der Flut");
    ASSERT_TRUE(receiver.WaitForMessage(after));
    EXPECT_TRUE(SameBytes(receiver.Messages(), after));
    // Below what the peer sent: the limit, not the peer, bounds the buffer.
    EXPECT_TRUE(PeakMemoryBelow(receiver.Process().Pid(), 64 * 1024));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// The limit is exact: a text of 16 MiB is the last length allowed. One byte
// more drops that line alone; the lines around it on the same connection
// come through.
TEST(HostileTcpPeer, SixteenMiBIsTheLongestLineAndOnlyALongerOneIsLost) {
    if (!MemoryMeansTheReceiver()) GTEST_SKIP() << "48 MiB of lines take minutes under a sanitizer";
    constexpr std::size_t kLimit = 16 * 1024 * 1024;
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    TcpConnection connection = TcpConnection::Connect(port);
    const std::string under(kLimit - 1, 'u'), exact(kLimit, 'e'), over(kLimit + 1, 'o');
    for (const std::string* text : {&under, &exact, &over}) connection.SendAll(*text + "\r\n");
    connection.SendAll("danach\r\n");
    std::string expected = MessageLine(connection.LocalPort(), under) + MessageLine(connection.LocalPort(), exact) +
                           MessageLine(connection.LocalPort(), "danach");
    ASSERT_TRUE(receiver.WaitForMessageBytes(expected.size()));
    EXPECT_TRUE(SameBytes(receiver.Messages(), expected));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// Connections that each sent one long line and then stay idle hold no more
// than a short line's buffers: the memory goes back when the line is done.
TEST(HostileTcpPeer, LongLinesDoneLeaveNoMemoryBehind) {
    if (!MemoryMeansTheReceiver()) GTEST_SKIP() << "the figures of /proc are not the receiver's alone here";
    constexpr int kConnections = 8;
    constexpr std::size_t kLine = 15 * 1024 * 1024;
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    std::vector<TcpConnection> idle;
    const std::string text(kLine, 'l');
    for (int c = 0; c < kConnections; ++c) {
        idle.push_back(TcpConnection::Connect(port));
        idle.back().SendAll(text + "\r\n");
    }
    ASSERT_TRUE(receiver.WaitForMessageBytes(kConnections * kLine));
    const int pid = receiver.Process().Pid();
    std::optional<ProcessFigures> figures;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    do {
        figures = FiguresOf(pid);
        ASSERT_TRUE(figures.has_value());
        if (figures->currentKiB < 48 * 1024) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    std::cout << "[  figures ] " << kConnections << " idle connections after a 15 MiB line each: "
              << figures->currentKiB / 1024 << " MiB resident, peak " << figures->peakKiB / 1024 << " MiB\n";
    EXPECT_LT(figures->currentKiB, 48 * 1024);
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// Many peers that each send most of a long line and then wait: one budget
// bounds what their unfinished lines hold together. Past it the longest
// ones are given up (their connections end, and the operator hears of
// them), the others stay, and the receiver never holds what the peers sent.
TEST(HostileTcpPeer, UnfinishedLinesOfManyPeersStayWithinOneBudget) {
    if (!MemoryMeansTheReceiver()) GTEST_SKIP() << "the figures of /proc are not the receiver's alone here";
    constexpr int kConnections = 20;  // 300 MiB unfinished: past the budget of 256 MiB
    constexpr std::size_t kLine = 15 * 1024 * 1024;
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    std::vector<TcpConnection> peers(kConnections);
    std::atomic<int> ended{0};
    std::vector<std::thread> senders;
    const std::string text(kLine, 'p');
    for (int c = 0; c < kConnections; ++c) peers[c] = TcpConnection::Connect(port);
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int c = t; c < kConnections; c += 4) {
                try {
                    peers[c].SendAll(text);
                } catch (const ClientSocketError&) {
                    // given up by the receiver; counted below
                }
            }
        });
    }
    for (auto& sender : senders) sender.join();
    // A peer given up after its last send learns it from the end of stream.
    ended = 0;
    for (auto& peer : peers) {
        char byte;
        try {
            if (peer.Receive(&byte, 1, std::chrono::milliseconds(100)) == std::optional<std::size_t>(0)) ++ended;
        } catch (const ClientSocketError&) {
            ++ended;
        }
    }
    const int pid = receiver.Process().Pid();
    std::cout << "[  figures ] " << ended << " of " << kConnections << " peers with 15 MiB unfinished were ended\n";
    EXPECT_GT(ended, 0);
    EXPECT_LT(ended, kConnections);
    // The operator hears of them within a second of the first, with the
    // cause; the ends spread over the sends, so the rest may come a minute
    // later, which is not waited for here.
    const std::string cause = "Speicher für Zeilen erschöpft";
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (RefusalsToldFor(receiver.Output(), cause) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int told = RefusalsToldFor(receiver.Output(), cause);
    EXPECT_GT(told, 0) << receiver.Output().substr(receiver.Output().size() > 600 ? receiver.Output().size() - 600 : 0);
    EXPECT_LE(told, ended);
    EXPECT_TRUE(PeakMemoryBelow(pid, 400 * 1024));
    std::string fresh = FreshTcpLine(port, "neben den langen Zeilen");
    ASSERT_TRUE(receiver.WaitForMessage(fresh));
    // Beside it only the operator's lines about the connections given up.
    const ConsoleParts console = SplitConsole(receiver.Messages());
    EXPECT_TRUE(SameBytes(console.messages, fresh)) << "a given-up line was printed";
    for (const std::string& own : console.ownLines) EXPECT_TRUE(own.starts_with(kGivenUpLine)) << own;
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// Octet counts that announce the longest message and deliver most of it hold
// memory as unfinished lines do: the same budget bounds them all.
TEST(HostileTcpPeer, AnnouncedCountsOfManyPeersStayWithinOneBudget) {
    if (!MemoryMeansTheReceiver()) GTEST_SKIP() << "the figures of /proc are not the receiver's alone here";
    constexpr int kConnections = 20;  // 300 MiB unfinished: past the budget of 256 MiB
    constexpr std::size_t kCount = 16 * 1024 * 1024;
    constexpr std::size_t kSent = 15 * 1024 * 1024;
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0", "-framing", "octet"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    std::vector<TcpConnection> peers(kConnections);
    std::vector<std::thread> senders;
    const std::string announced = std::to_string(kCount) + " " + std::string(kSent, 'o');
    for (int c = 0; c < kConnections; ++c) peers[c] = TcpConnection::Connect(port);
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int c = t; c < kConnections; c += 4) {
                try {
                    peers[c].SendAll(announced);
                } catch (const ClientSocketError&) {
                    // given up by the receiver; counted below
                }
            }
        });
    }
    for (auto& sender : senders) sender.join();
    int ended = 0;
    for (auto& peer : peers) {
        char byte;
        try {
            if (peer.Receive(&byte, 1, std::chrono::milliseconds(100)) == std::optional<std::size_t>(0)) ++ended;
        } catch (const ClientSocketError&) {
            ++ended;
        }
    }
    const int pid = receiver.Process().Pid();
    std::cout << "[  figures ] " << ended << " of " << kConnections << " peers with 15 MiB counted were ended\n";
    EXPECT_GT(ended, 0);
    EXPECT_LT(ended, kConnections);
    EXPECT_TRUE(PeakMemoryBelow(pid, 400 * 1024));
    TcpConnection freshPeer = TcpConnection::Connect(port);
    const std::string text = "neben den langen Zaehlungen";
    freshPeer.SendAll(std::to_string(text.size()) + " " + text);
    const std::string fresh = MessageLine(freshPeer.LocalPort(), text);
    ASSERT_TRUE(receiver.WaitForMessage(fresh));
    const ConsoleParts console = SplitConsole(receiver.Messages());
    EXPECT_TRUE(SameBytes(console.messages, fresh)) << "a given-up message was printed";
    for (const std::string& own : console.ownLines) EXPECT_TRUE(own.starts_with(kGivenUpLine)) << own;
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// A byte sent as urgent data (out of band) stays where it was sent: the
// line is byte for byte what the peer sent, as a sender that marks a byte
// urgent by mistake still expects.
TEST(HostileTcpPeer, UrgentDataStaysInTheLine) {
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    TcpConnection connection = TcpConnection::Connect(port);
    connection.SendAll("vor dem ");
    connection.SendUrgent('!');
    connection.SendAll(" nach dem dringenden Byte\r\n");
    const std::string line = MessageLine(connection.LocalPort(), "vor dem ! nach dem dringenden Byte");
    ASSERT_TRUE(receiver.WaitForMessage(line)) << receiver.Messages();
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// Connections that are opened and then say nothing each hold a thread; the
// listener goes on accepting and serving beside them, and when they close
// their threads end.
TEST(HostileTcpPeer, ThreeHundredSilentConnectionsAtOnce) {
    constexpr int kSilent = 300;
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    std::vector<TcpConnection> silent(kSilent);
    std::vector<std::thread> openers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        openers.emplace_back([&, t] {
            for (int c = t; c < kSilent; c += 4) {
                try {
                    silent[c] = TcpConnection::Connect(port);
                } catch (const ClientSocketError&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& opener : openers) opener.join();
    ASSERT_EQ(failures, 0);

    std::string whileOpen = FreshTcpLine(port, "neben 300 stillen Verbindungen");
    ASSERT_TRUE(receiver.WaitForMessage(whileOpen));
    const int pid = receiver.Process().Pid();
    if (ThreadsMeanTheReceiver()) {
        // Every silent connection has its thread by the time the fresh line,
        // accepted after them, is printed.
        std::optional<ProcessFigures> figures = FiguresOf(pid);
        ASSERT_TRUE(figures.has_value());
        EXPECT_GE(figures->threads, kSilent);
    }
    EXPECT_TRUE(PeakMemoryBelow(pid));

    for (auto& connection : silent) connection.Close();
    EXPECT_TRUE(ThreadsFallTo(pid, IdleThreads()));
    std::string afterwards = FreshTcpLine(port, "danach");
    ASSERT_TRUE(receiver.WaitForMessage(afterwards));
    // A connection closed without text gives no line.
    EXPECT_TRUE(SameBytes(receiver.Messages(), whileOpen + afterwards));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// Many connections reset while a line is half sent (ending in a CR, as if
// its LF were still to come): their whole lines are printed, the halves
// never, and their threads end.
TEST(HostileTcpPeer, ConnectionsResetInTheMiddleOfALine) {
    constexpr int kConnections = 100;
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    std::vector<TcpConnection> connections;
    std::vector<std::string> whole;
    for (int c = 0; c < kConnections; ++c) {
        connections.push_back(TcpConnection::Connect(port));
        std::string text = "ganz " + std::to_string(c);
        connections.back().SendAll(text + "\r\nhalb " + std::to_string(c) + " ohne Ende\r");
        whole.push_back(MessageLine(connections.back().LocalPort(), text));
    }
    // The halves are in the receiver's buffers once the whole lines are out.
    for (const std::string& line : whole) ASSERT_TRUE(receiver.WaitForMessage(line));
    for (auto& connection : connections) connection.CloseWithReset();

    const int pid = receiver.Process().Pid();
    EXPECT_TRUE(ThreadsFallTo(pid, IdleThreads()));
    std::string fresh = FreshTcpLine(port, "danach");
    ASSERT_TRUE(receiver.WaitForMessage(fresh));

    std::vector<std::string> printed = CrLfLines(receiver.Messages());
    std::vector<std::string> expected;
    for (const std::string& line : whole) expected.push_back(line.substr(0, line.size() - 2));
    expected.push_back(fresh.substr(0, fresh.size() - 2));
    std::sort(printed.begin(), printed.end());
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> unexpected, missing;
    std::set_difference(printed.begin(), printed.end(), expected.begin(), expected.end(),
                        std::back_inserter(unexpected));
    std::set_difference(expected.begin(), expected.end(), printed.begin(), printed.end(),
                        std::back_inserter(missing));
    if (UnderWine()) {
        // Seen with Wine 8: the Windows build's recv at times gives 0 (an
        // orderly close) for a connection that was reset, and the half line
        // is then printed as the connection's last. Windows and Linux report
        // the reset, which drops it.
        std::erase_if(unexpected, [](const std::string& line) { return line.find(">> |halb ") != std::string::npos; });
    }
    EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " lines not expected, first \"" << unexpected.front()
                                    << "\"";
    EXPECT_TRUE(missing.empty()) << missing.size() << " lines missing, first \"" << missing.front() << "\"";
    EXPECT_TRUE(PeakMemoryBelow(pid));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// The line rule applied to a whole stream: CR LF ends a line, and what
// follows the last one is the last line of an orderly close.
std::vector<std::string> ReferenceLines(std::string_view stream) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = stream.find("\r\n", at)) != std::string_view::npos; at = end + 2) {
        lines.emplace_back(stream.substr(at, end - at));
    }
    if (at < stream.size()) lines.emplace_back(stream.substr(at));
    return lines;
}

// Random bytes from several connections at once, cut into random pieces,
// with CR LF sprinkled in (random bytes alone hold one in 65536 places):
// every connection's lines exactly as the line rule splits its stream.
TEST(HostileTcpPeer, RandomBytesFromSeveralConnections) {
    constexpr int kConnections = 16;
    constexpr std::size_t kStreamSize = 256 * 1024;
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    std::vector<std::string> streams;
    std::mt19937 random(20260615);
    for (int c = 0; c < kConnections; ++c) {
        std::string stream = RandomBytes(random, kStreamSize);
        std::uniform_int_distribution<std::size_t> place(0, stream.size() - 2);
        for (int i = 0; i < 400; ++i) stream.replace(place(random), 2, "\r\n");
        streams.push_back(std::move(stream));
    }
    std::vector<std::uint16_t> ports(kConnections);
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int c = 0; c < kConnections; ++c) {
        senders.emplace_back([&, c] {
            try {
                std::mt19937 cuts(static_cast<unsigned>(c));
                std::uniform_int_distribution<std::size_t> piece(1, 20000);
                TcpConnection connection = TcpConnection::Connect(port);
                ports[c] = connection.LocalPort();
                std::string_view rest = streams[c];
                while (!rest.empty()) {
                    std::size_t size = std::min(rest.size(), piece(cuts));
                    connection.SendAll(rest.substr(0, size));
                    rest.remove_prefix(size);
                }
                connection.Close();
            } catch (const ClientSocketError&) {
                ++failures;
            }
        });
    }
    for (auto& sender : senders) sender.join();
    ASSERT_EQ(failures, 0);

    std::map<std::string, std::vector<std::string>> expected;  // by the line's lead
    std::size_t expectedBytes = 0;
    for (int c = 0; c < kConnections; ++c) {
        std::string lead = "<<127.0.0.1:" + std::to_string(ports[c]) + ">> |";
        for (const std::string& line : ReferenceLines(streams[c])) {
            expected[lead].push_back(line);
            expectedBytes += lead.size() + line.size() + 2;
        }
    }
    ASSERT_TRUE(receiver.WaitForMessageBytes(expectedBytes));
    std::string fresh = FreshTcpLine(port, "danach");
    ASSERT_TRUE(receiver.WaitForMessage(fresh));

    // A printed text holds no CR LF (the line ended there), so the console
    // splits back into exactly the printed lines.
    std::map<std::string, std::vector<std::string>> printed;
    std::vector<std::string> lines = CrLfLines(receiver.Messages());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back() + "\r\n", fresh);
    lines.pop_back();
    for (const std::string& line : lines) {
        std::size_t lead = line.find(">> |");
        ASSERT_NE(lead, std::string::npos) << "not a message line: " << line.substr(0, 80);
        printed[line.substr(0, lead + 4)].push_back(line.substr(lead + 4));
    }
    ASSERT_EQ(printed.size(), expected.size());
    for (const auto& [lead, texts] : expected) {
        SCOPED_TRACE(lead);
        const std::vector<std::string>& got = printed[lead];
        ASSERT_EQ(got.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_TRUE(SameBytes(got[i], texts[i])) << "line " << i;
    }
    EXPECT_TRUE(ThreadsFallTo(receiver.Process().Pid(), IdleThreads()));
    EXPECT_TRUE(PeakMemoryBelow(receiver.Process().Pid()));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// ---- UDP ------------------------------------------------------------------

// Random datagrams of random sizes up to the largest accepted one: each is
// one line, its bytes untouched, in the order sent.
TEST(HostileUdpPeer, RandomBytesAsDatagrams) {
    constexpr int kDatagrams = 2000;
    TempDir directory;
    Receiver receiver({"-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    UdpSender sender(port);
    std::mt19937 random(4711);
    std::uniform_int_distribution<std::size_t> small(1, 1500);
    std::uniform_int_distribution<std::size_t> large(1, 65467);
    std::string expected;
    for (int i = 0; i < kDatagrams; ++i) {
        std::string datagram = RandomBytes(random, i % 10 == 9 ? large(random) : small(random));
        sender.Send(datagram);
        expected += MessageLine(sender.LocalPort(), datagram);
        // In steps, so that a slow machine never overflows the socket queue:
        // what is tested here is the bytes, not the rate.
        if (i % 20 == 19) {
            ASSERT_TRUE(receiver.WaitForMessageBytes(expected.size()));
        }
    }
    std::string fresh = FreshUdpLine(port, "danach");
    expected += fresh;
    ASSERT_TRUE(receiver.WaitForMessage(fresh));
    EXPECT_TRUE(SameBytes(receiver.Messages(), expected));
    EXPECT_TRUE(PeakMemoryBelow(receiver.Process().Pid()));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// A flood of empty datagrams, and datagrams of the largest size IPv4 carries
// (65,507 bytes, above the 65,467 the receiver takes): none gives a line,
// and the datagrams between them all arrive.
TEST(HostileUdpPeer, FloodOfEmptyAndOversizedDatagrams) {
    // Each round waits for its marker line, so that the socket queue never
    // holds more than a round: what is tested is what gives a line. Wine
    // takes a round trip to its server for every datagram: a tenth there.
    const int rounds = UnderWine() ? 10 : 100;
    constexpr int kEmptyPerRound = 1000;
    constexpr int kOversizedPerRound = 1;
    TempDir directory;
    Receiver receiver({"-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    UdpSender sender(port);
    const std::string oversized(65507, 'x');
    std::string expected;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < kEmptyPerRound; ++i) {
            sender.Send("");
            if (i % (kEmptyPerRound / kOversizedPerRound) == 0) sender.Send(oversized);
        }
        std::string marker = "Runde " + std::to_string(round);
        sender.Send(marker);
        expected += MessageLine(sender.LocalPort(), marker);
        ASSERT_TRUE(receiver.WaitForMessage(MessageLine(sender.LocalPort(), marker)));
    }
    std::string fresh = FreshUdpLine(port, "danach");
    expected += fresh;
    ASSERT_TRUE(receiver.WaitForMessage(fresh));
    EXPECT_TRUE(SameBytes(receiver.Messages(), expected));
    EXPECT_TRUE(PeakMemoryBelow(receiver.Process().Pid()));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

}  // namespace
}  // namespace e2e
