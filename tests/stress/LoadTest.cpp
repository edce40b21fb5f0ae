// Full-size runs: the receiver under the bench tools' load, its console in a
// file as an operator keeps it, every line checked by sequence_check. Each
// run stops by itself: every wait has a limit, and a receiver or a sender
// still running at its limit is killed.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/Receiver.h"
#include "tests/stress/Support.h"

namespace e2e {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kTextSize = 100;
constexpr long kTcpLines = 1'000'000;
constexpr int kTcpConnections = 1000;
// After each line a connection is dropped (closed in order) and opened anew
// with this chance: about a thousand drops in a run, at random lines.
constexpr const char* kDropChance = "0.001";
constexpr long kUdpDatagrams = 200'000;
// Far below what the receiver takes on an idle machine (bench/README.md),
// so that a busy CI machine loses nothing either; what is tested is that
// none is lost, not the rate.
constexpr const char* kUdpRate = "25000";

// How long the sender may take, how long lines may keep arriving after it,
// and how long none may arrive before the run counts as stalled. Together
// (with the checks) well below the test's limit in CTest, which would end
// the test program without ending the receiver.
constexpr auto kLoadLimit = std::chrono::minutes(3);
constexpr auto kDrainLimit = std::chrono::minutes(3);
constexpr auto kStallLimit = std::chrono::seconds(20);
constexpr auto kCheckLimit = std::chrono::minutes(1);

// 1,000 connections on each side: more descriptors than a default soft
// limit of 1,024 allows. The shell raises the limit as far as the hard limit
// lets it, then becomes the program (same pid).
constexpr const char* kRaiseDescriptorLimit =
    "limit=$(ulimit -Hn); [ \"$limit\" = unlimited ] && limit=16384; [ \"$limit\" -gt 16384 ] && limit=16384; "
    "ulimit -n \"$limit\"; exec \"$0\" \"$@\"";

// The hard limit of open descriptors, from /proc; 0 when it cannot be read.
long HardDescriptorLimit() {
    std::ifstream limits("/proc/self/limits");
    for (std::string line; std::getline(limits, line);) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream fields(line.substr(std::strlen("Max open files")));
        std::string soft, hard;
        fields >> soft >> hard;
        return hard == "unlimited" ? 1L << 20 : std::atol(hard.c_str());
    }
    return 0;
}

// Each side holds a descriptor per connection, and a dropped connection's
// may outlive its successor's for a moment. Gives why not, or nothing.
std::optional<std::string> TooFewDescriptors() {
    constexpr long kNeeded = kTcpConnections + kTcpConnections / 2;
    long limit = HardDescriptorLimit();
    if (limit >= kNeeded) return std::nullopt;
    return "the hard limit of open files (" + std::to_string(limit) + ") is below the " + std::to_string(kNeeded) +
           " descriptors of 1,000 connections";
}

ChildOptions WithRaisedLimit(const std::string& program, const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", kRaiseDescriptorLimit, program};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    return options;
}

// The receiver with its console written to a file: a million lines are too
// many to hold in the test's memory.
class LoggedReceiver {
public:
    LoggedReceiver(const std::vector<std::string>& arguments, const TempDir& directory)
        : console_((directory.Path() / "console.txt").string()), process_([&] {
              ChildOptions options = WithRaisedLimit(ProgramPath(), arguments);
              options.environment = {{"LC_ALL", std::string(kGermanLocale)}};
              options.workingDirectory = directory.Path().string();
              options.output = ChildOptions::Output::File;
              options.outputFile = console_;
              return options;
          }()) {}

    // The port of the start message, or 0 after failing the test.
    std::uint16_t Started() {
        static const std::regex start("  >>Quendal SysLogServer an Port ([0-9]+)\\((UDP|TCP)\\) gestartet!\r\n\r\n");
        auto deadline = SteadyClock::now() + kWait;
        std::smatch found;
        std::string console;
        while (SteadyClock::now() < deadline) {
            console = ReadFile(console_);
            if (std::regex_search(console, found, start)) return static_cast<std::uint16_t>(std::stoul(found[1]));
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no start message; the console shows \"" << console << "\"";
        return 0;
    }

    ExitResult Stop(ControlSignal signal) {
        process_.Signal(signal);
        return process_.WaitForExit(kWait);
    }
    ChildProcess& Process() { return process_; }
    const std::string& Console() const { return console_; }

private:
    std::string console_;
    ChildProcess process_;
};

// Counts the message lines ("<<" at the start of a line) of a growing file,
// reading only what was added since the last look.
class MessageLineCounter {
public:
    explicit MessageLineCounter(std::string path) : path_(std::move(path)) {}

    // Reads what is new; gives whether the file grew.
    bool Update() {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::array<char, 1 << 16> block;
        bool grew = false;
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
            std::size_t got = static_cast<std::size_t>(in.gcount());
            grew = true;
            offset_ += got;
            for (std::size_t i = 0; i < got; ++i) {
                char c = block[i];
                if (lineStart_ == 2 && c == '<') ++count_;
                lineStart_ = c == '\n' ? 1 : (lineStart_ == 1 && c == '<') ? 2 : 0;
            }
        }
        return grew;
    }
    long Count() const { return count_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::size_t offset_ = 0;
    int lineStart_ = 1;  // 1: at a line's start, 2: after a "<" there
    long count_ = 0;
};

// Waits until each file holds `lines` message lines; gives false when the
// lines stop coming or the limit is reached first.
::testing::AssertionResult WaitForMessageLines(std::vector<MessageLineCounter*> files, long lines,
                                               SteadyClock::duration limit = kDrainLimit) {
    const auto deadline = SteadyClock::now() + limit;
    auto lastGrowth = SteadyClock::now();
    for (;;) {
        bool done = true;
        for (MessageLineCounter* file : files) {
            if (file->Update()) lastGrowth = SteadyClock::now();
            done = done && file->Count() >= lines;
        }
        if (done) return ::testing::AssertionSuccess();
        auto now = SteadyClock::now();
        if (now >= deadline || now - lastGrowth >= kStallLimit) {
            auto failure = ::testing::AssertionFailure();
            failure << (now >= deadline ? "time limit reached" : "no more lines arrived") << " before " << lines
                    << " message lines:";
            for (MessageLineCounter* file : files) failure << " " << file->Path() << " has " << file->Count();
            return failure;
        }
        std::this_thread::sleep_for(100ms);
    }
}

// How often `text` occurs in a file too large to read whole.
std::size_t OccurrencesInFile(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    std::string window;
    std::vector<char> block(1 << 20);
    std::size_t count = 0;
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        window.append(block.data(), static_cast<std::size_t>(in.gcount()));
        for (std::size_t at = window.find(text); at != std::string::npos; at = window.find(text, at + 1)) ++count;
        // Keep a tail shorter than the text: a match across blocks is found
        // once, a match already counted never again.
        window.erase(0, window.size() - std::min(window.size(), text.size() - 1));
    }
    return count;
}

std::string FileTail(const std::string& path, std::size_t size) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::streamoff length = in.tellg();
    in.seekg(length > static_cast<std::streamoff>(size) ? length - static_cast<std::streamoff>(size) : 0);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The protocol file of a stop ends with one trailer, after which nothing
// follows.
void ExpectOneTrailerAtTheEnd(const std::string& logName) {
    const std::string trailer = "\r\n  >>Naechste Protokolldatei = " + logName + "\r\n";
    EXPECT_TRUE(FileTail(logName, 4096).ends_with(trailer)) << "the trailer is not at the end: \""
                                                           << FileTail(logName, 300) << "\"";
    EXPECT_EQ(OccurrencesInFile(logName, "  >>Naechste Protokolldatei = "), 1u);
}

struct Checked {
    ToolRun run;
    long missing = -1;
};

// sequence_check over one file; `missingAllowed` lines may be missing (a
// run cut short by a stop), none may be cut, mangled, doubled or reordered.
Checked SequenceCheck(const std::string& file, long lines, int connections, long missingAllowed) {
    Checked checked{RunTool(SequenceCheckPath(),
                            {"-v", "--lines", std::to_string(lines), "--size", std::to_string(kTextSize),
                             "--connections", std::to_string(connections), "--max-missing",
                             std::to_string(missingAllowed), file},
                            kCheckLimit)};
    std::string missing = ResultField(checked.run.output, "missing");
    if (!missing.empty()) checked.missing = std::stol(missing);
    return checked;
}

// One row of the figures the note reports; `lost` is left out for a run cut
// short by a stop.
void Figures(const std::string& scenario, long offered, long lost, int pid) {
    std::optional<ProcessFigures> figures = FiguresOf(pid);
    std::cout << "[  figures ] " << scenario << ": " << offered << " messages";
    if (lost >= 0) std::cout << ", lost " << lost;
    std::cout << ", peak memory " << (figures ? figures->peakKiB : -1) << " KiB\n";
}

std::vector<std::string> TcpLoad(std::uint16_t port) {
    return {"tcp", "--port", std::to_string(port), "--lines", std::to_string(kTcpLines), "--connections",
            std::to_string(kTcpConnections), "--size", std::to_string(kTextSize), "--reconnect", kDropChance,
            "--seed", "6"};
}

std::vector<std::string> UdpLoad(std::uint16_t port) {
    return {"udp", "--port", std::to_string(port), "--count", std::to_string(kUdpDatagrams), "--size",
            std::to_string(kTextSize), "--rate", kUdpRate};
}

// ---- full size, nothing lost ----------------------------------------------

// 1,000 connections at once, a million lines, connections dropped between
// lines at random: each line exactly once, whole, in order on its
// connection, in the protocol file and on the console.
TEST(FullSizeLoad, TcpThousandConnectionsMillionLinesWithDrops) {
    if (auto why = TooFewDescriptors()) GTEST_SKIP() << *why;
    TempDir directory;
    const std::string logName = directory / "tcp.log";
    LoggedReceiver receiver({"-TCP", "-p", "0", "-f", logName}, directory);
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    ChildProcess load(WithRaisedLimit(SyslogLoadPath(), TcpLoad(port)));
    ASSERT_EQ(load.WaitForExit(kLoadLimit), ExitResult::Code(0)) << load.Output();
    EXPECT_GT(std::stol("0" + ResultField(load.Output(), "reconnects")), 0) << load.Output();
    MessageLineCounter file(logName), console(receiver.Console());
    EXPECT_TRUE(WaitForMessageLines({&file, &console}, kTcpLines));
    const int pid = receiver.Process().Pid();
    EXPECT_TRUE(PeakMemoryBelow(pid));
    Figures("TCP 1000 connections", kTcpLines, kTcpLines - file.Count(), pid);
    ASSERT_EQ(receiver.Stop(ControlSignal::Interrupt), ExitResult::Code(99));

    ExpectOneTrailerAtTheEnd(logName);
    for (const std::string& output : {logName, receiver.Console()}) {
        SCOPED_TRACE(output);
        Checked checked = SequenceCheck(output, kTcpLines, kTcpConnections, 0);
        EXPECT_EQ(checked.run.exit, ExitResult::Code(0)) << checked.run.output;
        EXPECT_EQ(checked.missing, 0) << checked.run.output;
    }
}

// 200,000 numbered datagrams at a steady rate: none lost, none changed, in
// order, in the protocol file and on the console.
TEST(FullSizeLoad, UdpTwoHundredThousandDatagramsPaced) {
    TempDir directory;
    const std::string logName = directory / "udp.log";
    LoggedReceiver receiver({"-p", "0", "-f", logName}, directory);
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    ToolRun load = RunTool(SyslogLoadPath(), UdpLoad(port), kLoadLimit);
    ASSERT_EQ(load.exit, ExitResult::Code(0)) << load.output;
    std::cout << "[  figures ] sender: " << load.output;
    MessageLineCounter file(logName), console(receiver.Console());
    EXPECT_TRUE(WaitForMessageLines({&file, &console}, kUdpDatagrams));
    const int pid = receiver.Process().Pid();
    EXPECT_TRUE(PeakMemoryBelow(pid));
    Figures("UDP 200000 datagrams", kUdpDatagrams, kUdpDatagrams - file.Count(), pid);
    ASSERT_EQ(receiver.Stop(ControlSignal::Interrupt), ExitResult::Code(99));

    ExpectOneTrailerAtTheEnd(logName);
    for (const std::string& output : {logName, receiver.Console()}) {
        SCOPED_TRACE(output);
        Checked checked = SequenceCheck(output, kUdpDatagrams, 1, 0);
        EXPECT_EQ(checked.run.exit, ExitResult::Code(0)) << checked.run.output;
        EXPECT_EQ(checked.missing, 0) << checked.run.output;
    }
}

// ---- a stop in the middle -------------------------------------------------

enum class Transport { Tcp, Udp };

struct StopCase {
    const char* name;
    Transport transport;
    ControlSignal signal;
};
void PrintTo(const StopCase& value, std::ostream* out) { *out << value.name; }

class StopInTheMiddleTest : public ::testing::TestWithParam<StopCase> {};

// The full-size load, stopped when about half of it is in the protocol
// file: exit code 99, the file ends with exactly one trailer and nothing
// after it, and no line in the file or on the console is cut, doubled or
// out of order. UDP messages come from one sender in order, so there the
// file holds exactly the first datagrams, none missing before the stop.
TEST_P(StopInTheMiddleTest, LeavesWholeLinesAndOneTrailerAtTheEnd) {
    const StopCase& stop = GetParam();
    const bool tcp = stop.transport == Transport::Tcp;
    if (auto why = TooFewDescriptors(); tcp && why) GTEST_SKIP() << *why;
    const long total = tcp ? kTcpLines : kUdpDatagrams;
    const int connections = tcp ? kTcpConnections : 1;
    TempDir directory;
    const std::string logName = directory / "stop.log";
    std::vector<std::string> arguments = {"-p", "0", "-f", logName};
    if (tcp) arguments.push_back("-TCP");
    LoggedReceiver receiver(arguments, directory);
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    ChildProcess load(WithRaisedLimit(SyslogLoadPath(), tcp ? TcpLoad(port) : UdpLoad(port)));
    MessageLineCounter file(logName);
    ASSERT_TRUE(WaitForMessageLines({&file}, total / 2));
    Figures(stop.name, total, -1, receiver.Process().Pid());
    EXPECT_EQ(receiver.Stop(stop.signal), ExitResult::Code(99));
    // The sender fails once the receiver has gone; it is waited for only so
    // that it ends within the test.
    ExitResult sender = load.WaitForExit(kLoadLimit);
    EXPECT_NE(sender.kind, ExitResult::Kind::TimedOut);

    ExpectOneTrailerAtTheEnd(logName);
    file.Update();
    EXPECT_LT(file.Count(), total) << "the load had ended before the stop";
    for (const std::string& output : {logName, receiver.Console()}) {
        SCOPED_TRACE(output);
        Checked checked = SequenceCheck(output, total, connections, total);
        EXPECT_EQ(checked.run.exit, ExitResult::Code(0)) << checked.run.output;
        if (!tcp) {
            // The only gap is the end: the datagrams after the stop.
            long received = total - checked.missing;
            std::string gap = "missing: c0000 s" + std::to_string(received) + "..s" + std::to_string(total - 1);
            EXPECT_EQ(checked.run.output.find(gap), 0u) << checked.run.output;
            EXPECT_EQ(checked.run.output.find("missing: ", 1), std::string::npos) << checked.run.output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopInTheMiddleTest,
    ::testing::Values(StopCase{"TcpSigint", Transport::Tcp, ControlSignal::Interrupt},
                      StopCase{"TcpSigterm", Transport::Tcp, ControlSignal::Terminate},
                      StopCase{"UdpSigint", Transport::Udp, ControlSignal::Interrupt},
                      StopCase{"UdpSigterm", Transport::Udp, ControlSignal::Terminate}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
