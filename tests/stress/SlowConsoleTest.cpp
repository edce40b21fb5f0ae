// The console is a view of the protocol file: a console that is slow, or
// gone, never costs the file a line, and what the console leaves out it
// says. The stop under heavy load still ends the file with its trailer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/ConsoleQueue.h"
#include "tests/e2e/Receiver.h"
#include "tests/stress/Support.h"
#include "tests/support/ClientSockets.h"
#include "tests/support/Fifo.h"

namespace e2e {
namespace {

using platform::testing::ClientSocketError;
using platform::testing::Fifo;
using platform::testing::TcpConnection;
using platform::testing::UdpSender;

// One load message: the stream it came on and its number in it, from the
// load generator's "ld cNNNN sNNNNNNNN" text.
using LoadKey = std::pair<int, long>;

// The load messages of a console text or a protocol file, in order; each
// must be a whole message line of `size` bytes. Read in place: copying each
// of the hundreds of thousands of lines took minutes under a sanitizer.
std::vector<LoadKey> LoadMessages(std::string_view text, int* notWhole = nullptr, std::size_t size = 100) {
    std::vector<LoadKey> keys;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 2;
        if (!line.starts_with("<<")) continue;
        std::size_t at = line.find(">> |ld c");
        int connection = 0;
        long number = 0;
        const char* key = line.data() + at + 8;
        bool whole = at != std::string_view::npos && line.size() == at + 4 + size && line.size() >= at + 22 &&
                     std::from_chars(key, key + 4, connection).ptr == key + 4 && key[4] == ' ' && key[5] == 's' &&
                     std::from_chars(key + 6, key + 14, number).ptr == key + 14;
        if (!whole) {
            if (notWhole != nullptr) ++*notWhole;
            continue;
        }
        keys.emplace_back(connection, number);
    }
    return keys;
}

// The counts the console's "lines skipped" notices give, added up.
long SkippedLines(std::string_view console) {
    constexpr std::string_view kNotice = "\r\n  >>Konsole zu langsam: ";
    long skipped = 0;
    for (std::size_t at = console.find(kNotice); at != std::string_view::npos; at = console.find(kNotice, at + 1)) {
        const char* digits = console.data() + at + kNotice.size();
        long count = 0;
        auto [end, error] = std::from_chars(digits, console.data() + console.size(), count);
        if (error == std::errc() && std::string_view(end, console.data() + console.size() - end)
                                        .starts_with(" Zeilen nicht angezeigt\r\n")) {
            skipped += count;
        }
    }
    return skipped;
}

// The datagrams the kernel dropped at the receiver's UDP socket on `port`
// for want of room in its buffer, from /proc/net/udp and udp6; nothing when
// the socket is not found there.
std::optional<long> KernelDrops(std::uint16_t port) {
    char portText[8];
    std::snprintf(portText, sizeof portText, ":%04X", port);
    for (const char* table : {"/proc/net/udp6", "/proc/net/udp"}) {
        std::istringstream lines(ReadFile(table));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, field;
            fields >> slot >> local;
            if (!local.ends_with(portText)) continue;
            while (fields >> field) {
            }
            return std::stol(field);
        }
    }
    return std::nullopt;
}

// True when `part` is `whole` with some lines left out, the order kept.
bool InOrderWithin(const std::vector<LoadKey>& part, const std::vector<LoadKey>& whole) {
    std::size_t next = 0;
    for (const LoadKey& key : part) {
        while (next < whole.size() && whole[next] != key) ++next;
        if (next == whole.size()) return false;
        ++next;
    }
    return true;
}

// The receiver with its console on a FIFO that the test reads only when it
// wants to: a paused terminal, a stalled journal.
class FifoConsole {
public:
    FifoConsole(const std::vector<std::string>& arguments, const TempDir& directory, bool nonBlocking = false,
                const std::string& errorFile = "", const std::function<void(ChildOptions&)>& adjust = {})
        : fifo_((directory.Path() / "console").string()) {
        if (!fifo_.Made() || !fifo_.OpenReader()) return;
        ChildOptions options = ReceiverOptions(arguments, directory.Path());
        options.output = ChildOptions::Output::File;
        options.outputFile = fifo_.Path();
        if (!errorFile.empty()) options.errorFile = errorFile;
        if (adjust) adjust(options);
        if (nonBlocking) {
            // As a parent that leaves its pipe non-blocking hands it down.
            std::vector<std::string> wrapped = {
                "-c", "import os, sys; os.set_blocking(1, False); os.execv(sys.argv[1], sys.argv[1:])",
                options.program};
            wrapped.insert(wrapped.end(), options.arguments.begin(), options.arguments.end());
            options.program = "/usr/bin/python3";
            options.arguments = wrapped;
        }
        process_.emplace(options);
        port_ = PortFromConsole(fifo_, text_);
    }

    std::uint16_t Port() const { return port_; }
    ChildProcess& Process() { return *process_; }
    // Everything the console has shown so far, read now.
    const std::string& Read() {
        text_ += fifo_.ReadAvailable();
        return text_;
    }
    // Reads until `ready` holds for what was read, or the time is up.
    bool ReadUntil(const std::function<bool(const std::string&)>& ready, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ready(Read())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The reader gone for good, as `| head -n 3` goes.
    void CloseReader() { fifo_.CloseReader(); }
    // Stops the receiver, reading its console meanwhile; gives how it ended.
    ExitResult Stop() {
        process_->Signal(ControlSignal::Interrupt);
        ExitResult exit;
        std::atomic<bool> ended{false};
        std::thread waiter([&] {
            exit = process_->WaitForExit(kWait);
            ended = true;
        });
        ReadUntil([&](const std::string&) { return ended.load(); }, kWait + kWait);
        waiter.join();
        Read();
        return exit;
    }

private:
    Fifo fifo_;
    std::optional<ChildProcess> process_;
    std::uint16_t port_ = 0;
    std::string text_;
};

// Datagrams cannot be held back: while the console takes nothing, the file
// gets every datagram the receiver takes at once, the console leaves out
// whole lines once its queue is full, and when it has caught up it says how
// many it left out. How many datagrams the receiver takes is the machine's
// business (a loaded one drops some before they reach the receiver, in
// places no counter of the socket sees); what it took is counted in the
// file, and everything else is measured against that.
TEST(SlowConsole, DatagramsAllReachTheFileWhileTheConsoleSkipsAndTells) {
    if (UnderWine()) GTEST_SKIP() << "FIFOs are POSIX files";
    // 100 MB of console text, three times what its queue holds: enough to
    // fill it even when a receiver under a sanitizer on a busy machine takes
    // only half of them. Long datagrams fill it with the least work per byte.
    constexpr long kDatagrams = 100000;
    constexpr std::size_t kSize = 1000;
    // A message line: "<<127.0.0.1:NNNNN>> |", the text and CR LF. What the
    // console can hold without leaving a line out: its queue and the pipe
    // (64 KiB unless raised, 1 MiB at most unprivileged).
    constexpr std::size_t kLineBytes = 21 + kSize + 2;
    constexpr std::size_t kConsoleRoom = console::ConsoleQueueBytes + (1 << 20);
    TempDir directory;
    const std::string logName = directory / "udp.log";
    FifoConsole console({"-p", "0", "-f", logName}, directory);
    ASSERT_NE(console.Port(), 0);

    // A receiver under a sanitizer takes datagrams far more slowly.
    ToolRun load = RunTool(SyslogLoadPath(),
                           {"udp", "--port", std::to_string(console.Port()), "--count", std::to_string(kDatagrams),
                            "--size", std::to_string(kSize), "--rate", SanitizerRuns() ? "15000" : "60000"},
                           std::chrono::seconds(60));
    ASSERT_EQ(load.exit, ExitResult::Code(0)) << load.output;
    // The file has every datagram the receiver took long before the console
    // has caught up: it stops growing while the console is still not read.
    for (std::uintmax_t size = 0, last = 1; size != last;) {
        last = size;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        size = std::filesystem::file_size(logName);
    }
    std::optional<long> drops = KernelDrops(console.Port());
    // Only what came since the last look is searched: looking through all
    // of the tens of MB again at each read took minutes under a sanitizer.
    std::size_t searched = 0;
    EXPECT_TRUE(console.ReadUntil(
        [&](const std::string& text) {
            bool found = text.find("  >>Konsole zu langsam: ", searched) != std::string::npos;
            searched = text.size() > 64 ? text.size() - 64 : 0;
            return found;
        },
        kWait + kWait))
        << "no notice of the skipped lines";
    EXPECT_EQ(console.Stop(), ExitResult::Code(99));

    std::string content = ReadFile(logName);
    EXPECT_TRUE(content.ends_with(Trailer(logName)));
    int notWhole = 0;
    int notWholeInFile = 0;
    std::vector<LoadKey> inFile = LoadMessages(content, &notWholeInFile, kSize);
    std::vector<LoadKey> shown = LoadMessages(console.Read(), &notWhole, kSize);
    long skipped = SkippedLines(console.Read());
    std::cout << "[  figures ] " << inFile.size() << " of " << kDatagrams << " in the file, " << shown.size()
              << " on the console, " << skipped << " told as skipped, "
              << (drops ? std::to_string(*drops) : std::string("unknown")) << " dropped at the socket\n";
    // A receiver that waited for the console would have taken no more than
    // the console holds, and left nothing out.
    ASSERT_GT(inFile.size() * kLineBytes, kConsoleRoom)
        << "the file holds no more than the console could take: the receiver waited for the console";
    EXPECT_EQ(notWholeInFile, 0) << "file lines cut or glued";
    // Each datagram the receiver took once, in the order sent.
    EXPECT_TRUE(std::adjacent_find(inFile.begin(), inFile.end(), [](const LoadKey& a, const LoadKey& b) {
                    return !(a < b);
                }) == inFile.end())
        << "a datagram twice in the file, or out of order";
    EXPECT_LE(static_cast<long>(inFile.size()) + drops.value_or(0), kDatagrams);
    EXPECT_GT(skipped, 0);
    EXPECT_EQ(notWhole, 0) << "console lines cut or glued";
    // The console's lines and its notices account for every line the file got.
    EXPECT_EQ(static_cast<long>(shown.size()) + skipped, static_cast<long>(inFile.size()));
    EXPECT_TRUE(InOrderWithin(shown, inFile)) << "the console shows a line the file lacks, or another order";
}

// Connections can be held back: while the console takes nothing, their
// senders wait, and afterwards every line is on the console and in the
// file, whole and in order. Also when the console was handed down in
// non-blocking mode, where a write finds no room instead of waiting.
class HeldBackConsoleTest : public ::testing::TestWithParam<bool> {};

TEST_P(HeldBackConsoleTest, ConnectionsWaitAndLoseNothing) {
    if (UnderWine()) GTEST_SKIP() << "FIFOs are POSIX files";
    if (GetParam() && !std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    // More than the console's queue holds, so that the senders must wait.
    constexpr long kLines = 300000;
    constexpr int kSize = 100;
    constexpr long kLineHead = 23;  // "<<127.0.0.1:NNNNN>> |" and CR LF
    static_assert(console::ConsoleQueueBytes < kLines * (kSize + kLineHead));
    TempDir directory;
    const std::string logName = directory / "tcp.log";
    FifoConsole console({"-TCP", "-p", "0", "-f", logName}, directory, GetParam());
    ASSERT_NE(console.Port(), 0);

    std::optional<ToolRun> load;
    std::thread sender([&] {
        load = RunTool(SyslogLoadPath(),
                       {"tcp", "--port", std::to_string(console.Port()), "--lines", std::to_string(kLines), "--size",
                        std::to_string(kSize), "--connections", "4"},
                       std::chrono::seconds(90));
    });
    // Nothing read for a while: the console's queue fills, the senders wait.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Counted as the text grows: counting all of it again at each read
    // took most of a minute under ThreadSanitizer.
    std::size_t counted = 0;
    long lines = 0;
    bool all = console.ReadUntil(
        [&](const std::string& text) {
            lines += static_cast<long>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted), text.end(), '|'));
            counted = text.size();
            return lines >= kLines;
        },
        std::chrono::seconds(90));
    sender.join();
    ASSERT_TRUE(load.has_value());
    EXPECT_EQ(load->exit, ExitResult::Code(0)) << load->output;
    EXPECT_TRUE(all) << "not every line reached the console";
    EXPECT_EQ(console.Stop(), ExitResult::Code(99));

    int notWhole = 0;
    std::vector<LoadKey> shown = LoadMessages(console.Read(), &notWhole, kSize);
    std::vector<LoadKey> inFile = LoadMessages(ReadFile(logName), nullptr, kSize);
    EXPECT_EQ(notWhole, 0) << "console lines cut or glued";
    EXPECT_EQ(SkippedLines(console.Read()), 0);
    EXPECT_EQ(static_cast<long>(shown.size()), kLines);
    EXPECT_EQ(static_cast<long>(inFile.size()), kLines);
    // Per connection in order, and the same lines on both.
    std::map<int, long> next;
    for (const LoadKey& key : shown) {
        EXPECT_EQ(key.second, next[key.first]++) << "connection " << key.first;
        if (HasFailure()) break;
    }
    EXPECT_EQ(std::multiset<LoadKey>(shown.begin(), shown.end()), std::multiset<LoadKey>(inFile.begin(), inFile.end()));
}

INSTANTIATE_TEST_SUITE_P(Console, HeldBackConsoleTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "NonBlocking" : "Blocking"; });

// Without a protocol file the console is all there is: once its reader has
// gone for good (`qdsyslog32 | head -n 3`), the receiver stops as at a
// signal, with 99. With a file it goes on (the file is the record).
TEST(GoneConsole, WithoutAFileEndsTheReceiver) {
    if (UnderWine()) GTEST_SKIP() << "FIFOs are POSIX files";
    TempDir directory;
    FifoConsole console({"-p", "0"}, directory);
    ASSERT_NE(console.Port(), 0);
    UdpSender sender(console.Port());
    sender.Send("eins");
    ASSERT_TRUE(console.ReadUntil([](const std::string& text) { return text.find("|eins") != std::string::npos; },
                                  kWait));
    console.CloseReader();
    for (int n = 0; n < 50 && console.Process().Running(); ++n) {
        sender.Send("noch eine");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(console.Process().WaitForExit(kWait), ExitResult::Code(99));
}

// With -d a message's console line and its file line carry one stamp, the
// moment that chose its file, however fast the clock runs: on a clock that
// passes a minute each second (and midnight during the run) both show the
// same lines, byte for byte.
TEST(OneStamp, ConsoleAndFileShowTheSameLinesOnAFastClock) {
    constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    if (UnderWine()) GTEST_SKIP() << "the fast clock is a preloaded library of this platform";
    if (SanitizerRuns()) GTEST_SKIP() << "the fast clock cannot be preloaded before a sanitizer's runtime";
    ASSERT_TRUE(std::filesystem::exists(kFakeTimeLibrary)) << "apt-get install faketime";
    constexpr long kLines = 100000;
    TempDir directory;
    const std::string logName = directory / "sys*.log";
    Receiver receiver({"-TCP", "-d", "-p", "0", "-f", logName}, directory.Path(), [&](ChildOptions& options) {
        options.environment.push_back({"LD_PRELOAD", kFakeTimeLibrary});
        options.environment.push_back({"FAKETIME", "@2026-12-15 23:59:58 x60"});
        options.environment.push_back({"FAKETIME_DONT_FAKE_MONOTONIC", "1"});
    });
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    ToolRun load = RunTool(SyslogLoadPath(),
                           {"tcp", "--port", std::to_string(port), "--lines", std::to_string(kLines), "--size", "100",
                            "--connections", "4"},
                           std::chrono::seconds(60));
    ASSERT_EQ(load.exit, ExitResult::Code(0)) << load.output;
    ASSERT_TRUE(receiver.Process().WaitForOutput(
        [&](std::string_view output) { return static_cast<long>(std::count(output.begin(), output.end(), '|')) >= kLines; },
        kWait));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));

    std::multiset<std::string> shown, inFiles;
    for (const std::string& line : CrLfLines(receiver.Messages())) {
        if (line.starts_with("<<")) shown.insert(line);
    }
    std::set<std::string> days;
    for (const auto& entry : std::filesystem::directory_iterator(directory.Path())) {
        if (entry.path().extension() != ".log") continue;
        days.insert(entry.path().filename().string());
        for (const std::string& line : CrLfLines(ReadFile(entry.path().string()))) {
            if (line.starts_with("<<")) inFiles.insert(line);
        }
    }
    EXPECT_GE(days.size(), 2u) << "midnight did not pass during the run";
    EXPECT_EQ(static_cast<long>(shown.size()), kLines);
    EXPECT_TRUE(shown == inFiles) << "a line's console stamp differs from its file stamp";
}

// Peers that send lines of nearly the longest length to a console that
// takes nothing: their lines wait in the readers, in the console's queue and
// in the file's group, and one budget bounds all those copies together.
TEST(StalledConsole, LongLinesOfManyPeersStayWithinOneBudget) {
    if (UnderWine()) GTEST_SKIP() << "FIFOs are POSIX files";
    if (!MemoryMeansTheReceiver()) GTEST_SKIP() << "the figures of /proc are not the receiver's alone here";
    constexpr int kPeers = 40;
    const std::string line = std::string(15 * 1024 * 1024 + 512 * 1024, 'y') + "\r\n";
    const std::string twoLines = line + line;
    TempDir directory;
    FifoConsole console({"-TCP", "-p", "0", "-f", directory / "long.log"}, directory);
    ASSERT_NE(console.Port(), 0);
    std::vector<std::thread> peers;
    for (int peer = 0; peer < kPeers; ++peer) {
        peers.emplace_back([&] {
            try {
                TcpConnection connection = TcpConnection::Connect(console.Port());
                connection.SendAll(twoLines);
            } catch (const ClientSocketError&) {
                // given up by the receiver, or ended by its stop
            }
        });
    }
    // What the peers can send has arrived, or waits for the console.
    const int pid = console.Process().Pid();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::optional<ProcessFigures> figures = FiguresOf(pid);
    ASSERT_TRUE(figures.has_value());
    EXPECT_GT(figures->peakKiB, 128 * 1024) << "the peers' lines never came near the budget";
    EXPECT_TRUE(PeakMemoryBelow(pid, 256 * 1024 + 32 * 1024)) << "256 MiB of lines and the receiver itself";
    EXPECT_EQ(console.Stop(), ExitResult::Code(99));
    for (auto& peer : peers) peer.join();
}

// syslog_load streaming lines of 100 bytes on `connections` connections
// until it is killed.
ChildOptions EndlessLoad(std::uint16_t port, int connections) {
    ChildOptions options;
    options.program = SyslogLoadPath();
    options.arguments = {"tcp", "--port", std::to_string(port), "--lines", "100000000", "--size", "100",
                         "--connections", std::to_string(connections)};
    return options;
}

// The stop while hundreds of connections stream into the file: the writers
// waiting for the file give way to the stop, which writes the trailer and
// ends within its budget; the console shows what the file holds and
// nothing else. Three rounds, since a lost race shows only now and then.
TEST(StopUnderLoad, TwoHundredStreamingConnectionsLeaveTheTrailer) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir directory;
        const std::string logName = directory / "stop.log";
        Receiver receiver({"-TCP", "-p", "0", "-f", logName}, directory.Path());
        std::uint16_t port = receiver.Started();
        ASSERT_NE(port, 0);
        ChildProcess load(EndlessLoad(port, 200));
        ASSERT_TRUE(receiver.WaitForMessageBytes(4 << 20));
        auto stopAt = std::chrono::steady_clock::now();
        receiver.Signal(ControlSignal::Interrupt);
        EXPECT_EQ(receiver.WaitForExit(), ExitResult::Code(99));
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopAt);
        load.Signal(ControlSignal::Kill);
        (void)load.WaitForExit(kWait);
        EXPECT_LT(took, std::chrono::seconds(5)) << "the stop took " << took.count() << " ms";

        std::string content = ReadFile(logName);
        ASSERT_TRUE(content.ends_with(Trailer(logName))) << "no trailer at the end";
        int notWhole = 0;
        std::vector<LoadKey> inFile = LoadMessages(content.substr(0, content.size() - Trailer(logName).size()), &notWhole);
        std::vector<LoadKey> shown = LoadMessages(receiver.Messages());
        EXPECT_EQ(notWhole, 0) << "file lines cut or glued";
        std::cout << "[  figures ] stop in " << took.count() << " ms; " << inFile.size() << " lines in the file, "
                  << shown.size() << " on the console\n";
        // Nothing on the console that the file lacks; and, where the drain
        // is not slowed down by a sanitizer past the stop's budget, all of it.
        std::multiset<LoadKey> inFileSet(inFile.begin(), inFile.end()), shownSet(shown.begin(), shown.end());
        EXPECT_TRUE(std::includes(inFileSet.begin(), inFileSet.end(), shownSet.begin(), shownSet.end()))
            << "the console shows lines the file lacks";
        if (!SanitizerRuns()) {
            EXPECT_EQ(shownSet, inFileSet) << "the console lacks lines of the file";
        }
    }
}

// The stop while connections stream with -i: every line the file holds is
// on the console, before the stop's last trace line, and nothing follows
// that line.
TEST(StopUnderLoad, NothingFollowsTheStopsLastTraceLine) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir directory;
        const std::string logName = directory / "stop.log";
        Receiver receiver({"-TCP", "-i", "-p", "0", "-f", logName}, directory.Path());
        std::uint16_t port = receiver.Started();
        ASSERT_NE(port, 0);
        ChildProcess load(EndlessLoad(port, 8));
        ASSERT_TRUE(receiver.WaitForMessageBytes(4 << 20));
        receiver.Signal(ControlSignal::Interrupt);
        EXPECT_EQ(receiver.WaitForExit(), ExitResult::Code(99));
        load.Signal(ControlSignal::Kill);
        (void)load.WaitForExit(kWait);

        std::string content = ReadFile(logName);
        ASSERT_TRUE(content.ends_with(Trailer(logName))) << "no trailer at the end";
        const std::string console = receiver.Process().Output();
        const std::string last = "  >>CTRLHaendler.ListenerDisconnect\r\n";
        ASSERT_TRUE(console.ends_with(last)) << "the console ends with: "
                                             << console.substr(console.size() > 300 ? console.size() - 300 : 0);
        std::vector<LoadKey> inFile = LoadMessages(content);
        std::vector<LoadKey> shown = LoadMessages(console);
        std::cout << "[  figures ] " << inFile.size() << " lines in the file, " << shown.size() << " on the console\n";
        if (!SanitizerRuns()) {
            EXPECT_EQ(std::multiset<LoadKey>(shown.begin(), shown.end()),
                      std::multiset<LoadKey>(inFile.begin(), inFile.end()));
        }
    }
}

// Senders of bad octet counts whose trace lines nobody reads: the operator's
// lines have a queue of their own, small on both outputs. Past it they are
// dropped and counted, the receiver's memory stays flat however many come,
// and the console says how many it left out once it is read again.
TEST(OperatorLines, ManyBadCountsWithNobodyReadingStayBoundedAndAreTold) {
    if (UnderWine()) GTEST_SKIP() << "FIFOs are POSIX files";
    constexpr int kSenders = 4;
    const int perSender = SanitizerRuns() ? 2500 : 25000;
    TempDir directory;
    Fifo error((directory.Path() / "error").string());
    ASSERT_TRUE(error.Made() && error.OpenReader());
    FifoConsole console({"-TCP", "-framing", "auto", "-i", "-p", "0"}, directory, false, error.Path());
    ASSERT_NE(console.Port(), 0);
    const int pid = console.Process().Pid();

    auto send = [&](int connections) {
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&] {
                for (int c = 0; c < connections; ++c) {
                    try {
                        TcpConnection connection = TcpConnection::Connect(console.Port());
                        connection.SendAll("9x y\n");
                        char byte;
                        (void)connection.Receive(&byte, 1, kWait);
                    } catch (const ClientSocketError&) {
                        // the reset that a bad count earns
                    }
                }
            });
        }
        for (auto& sender : senders) sender.join();
    };
    send(perSender / 10);
    std::optional<ProcessFigures> early = FiguresOf(pid);
    send(perSender - perSender / 10);
    std::optional<ProcessFigures> late = FiguresOf(pid);
    ASSERT_TRUE(early && late);
    std::cout << "[  figures ] " << early->currentKiB << " KiB after " << kSenders * (perSender / 10)
              << " bad counts, " << late->currentKiB << " KiB after " << kSenders * perSender << "\n";
    if (MemoryMeansTheReceiver()) {
        EXPECT_LT(late->currentKiB - early->currentKiB, 8 * 1024) << "memory grew";
    }

    // Read again, the console tells of what it left out.
    EXPECT_TRUE(console.ReadUntil([](const std::string& text) { return SkippedLines(text) > 0; }, kWait + kWait))
        << "no notice of the dropped lines";
    EXPECT_EQ(console.Stop(), ExitResult::Code(99));
}

// Standard error that nobody reads holds nobody up: the console and the
// file get every line of a sender that comes after its pipe has filled.
TEST(OperatorLines, UnreadStandardErrorHoldsUpNeitherConsoleNorFile) {
    if (UnderWine()) GTEST_SKIP() << "FIFOs are POSIX files";
    constexpr long kLines = 200000;
    TempDir directory;
    const std::string logName = directory / "tcp.log";
    Fifo error((directory.Path() / "error").string());
    ASSERT_TRUE(error.Made() && error.OpenReader());
    FifoConsole console({"-TCP", "-framing", "auto", "-i", "-p", "0", "-f", logName}, directory, false,
                        error.Path());
    ASSERT_NE(console.Port(), 0);
    // Enough trace lines to fill standard error's pipe and its queue.
    for (int c = 0; c < 3000; ++c) {
        try {
            TcpConnection connection = TcpConnection::Connect(console.Port());
            connection.SendAll("9x" + std::string(60, 'z') + " y\n");
            char byte;
            (void)connection.Receive(&byte, 1, kWait);
        } catch (const ClientSocketError&) {
            // the reset that a bad count earns
        }
        console.Read();
    }
    ToolRun load = RunTool(SyslogLoadPath(),
                           {"tcp", "--port", std::to_string(console.Port()), "--lines", std::to_string(kLines),
                            "--size", "100", "--connections", "2"},
                           std::chrono::seconds(90));
    EXPECT_EQ(load.exit, ExitResult::Code(0)) << load.output;
    std::size_t counted = 0;
    long lines = 0;
    EXPECT_TRUE(console.ReadUntil(
        [&](const std::string& text) {
            for (std::size_t at = text.find(">> |ld c", counted); at != std::string::npos;
                 at = text.find(">> |ld c", at + 1)) {
                ++lines;
            }
            counted = text.size() > 8 ? text.size() - 8 : 0;
            return lines >= kLines;
        },
        std::chrono::seconds(60)))
        << lines << " of " << kLines << " lines on the console";
    EXPECT_EQ(console.Stop(), ExitResult::Code(99));
    EXPECT_EQ(static_cast<long>(LoadMessages(ReadFile(logName)).size()), kLines);
}

#ifdef FAILING_CLOSE_PATH
// The receiver with every close of its protocol files failing: "IOResult:"
// and the code on the console, then the end with 99. `preload` goes beside
// the failing close.
void FailEveryClose(ChildOptions& options, const std::string& preload = "") {
    options.environment.push_back({"LD_PRELOAD", preload.empty() ? FAILING_CLOSE_PATH : FAILING_CLOSE_PATH ":" + preload});
    options.environment.push_back({"QDSYSLOG_FAILING_CLOSE", ".log"});
}

TEST(FailedClose, AtTheStopIsToldAndEndsWith99) {
    if (UnderWine() || SanitizerRuns()) GTEST_SKIP() << "the failing close is preloaded before no sanitizer's runtime";
    TempDir directory;
    Receiver receiver({"-p", "0", "-f", directory / "x.log"}, directory.Path(),
                      [](ChildOptions& options) { FailEveryClose(options); });
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    UdpSender(port).Send("vorher");
    ASSERT_TRUE(receiver.WaitForMessage("|vorher"));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    EXPECT_NE(receiver.Process().Output().find("\r\nIOResult:"), std::string::npos) << receiver.Process().Output();
}

// A close that fails at a change of day while the console takes nothing:
// the writer that holds the file does not wait for the console, and the
// receiver ends with 99 within the budget of a stop.
TEST(FailedClose, AtAChangeOfDayEndsWith99WhileTheConsoleIsStalled) {
    constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    if (UnderWine() || SanitizerRuns()) GTEST_SKIP() << "the failing close is preloaded before no sanitizer's runtime";
    ASSERT_TRUE(std::filesystem::exists(kFakeTimeLibrary)) << "apt-get install faketime";
    TempDir directory;
    const std::string logName = directory / "sys*.log";
    FifoConsole console({"-TCP", "-p", "0", "-f", logName}, directory, false, "", [&](ChildOptions& options) {
        FailEveryClose(options, kFakeTimeLibrary);
        options.environment.push_back({"FAKETIME", "@2026-12-15 23:59:57"});
        options.environment.push_back({"FAKETIME_DONT_FAKE_MONOTONIC", "1"});
    });
    ASSERT_NE(console.Port(), 0);
    TcpConnection connection = TcpConnection::Connect(console.Port());
    // More than the console's pipe holds: its writer waits from now on.
    std::string burst;
    for (int n = 0; n < 3000; ++n) burst += "vor Mitternacht " + std::string(80, 'v') + "\r\n";
    connection.SendAll(burst);
    // A line a tenth of a second until the receiver has ended: the first one
    // after midnight changes the file.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (console.Process().Running() && std::chrono::steady_clock::now() < deadline) {
        try {
            connection.SendAll("nach Mitternacht\r\n");
        } catch (const ClientSocketError&) {
            break;  // the receiver has ended
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(console.Process().WaitForExit(kWait), ExitResult::Code(99));
}
#endif

}  // namespace
}  // namespace e2e
