// What peers can take of the receiver is bounded: connections beyond the
// cap, and connections for which no thread can be made, are refused with a
// reset and the operator hears of them; a small stack limit crashes
// nothing; a signal thread that cannot be made ends the start in the error
// report.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/Receiver.h"
#include "tests/stress/Support.h"
#include "tests/support/ClientSockets.h"
#include "tests/support/OwnLimits.h"

namespace e2e {
namespace {

using platform::testing::ClientSocketError;
using platform::testing::TcpConnection;

constexpr int kCap = 2048;

// A user that runs no process now, from `first` on: the limit of processes
// counts the receiver's threads alone. Each test starts from a user of its
// own, since ctest runs them side by side; the count is the user's across
// the machine.
int UserWithoutProcesses(int first) {
    std::set<int> busy;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (!line.starts_with("Uid:")) continue;
            std::istringstream fields(line.substr(4));
            int real = -1;
            if (fields >> real) busy.insert(real);
            break;
        }
    }
    int user = first;
    while (busy.contains(user)) ++user;
    return user;
}

// The operator's lines about refused connections and the counts they give.
const std::regex kRefusedLine(
    "  >>TCP-Verbindungen abgewiesen: ([0-9]+) seit der letzten Meldung \\(schon 2048 offen oder kein Thread "
    "verfügbar\\)\r\n");

int RefusedTold(const std::string& console, int* lines = nullptr) {
    int total = 0, count = 0;
    for (std::sregex_iterator it(console.begin(), console.end(), kRefusedLine), end; it != end; ++it) {
        total += std::stoi((*it)[1]);
        ++count;
    }
    if (lines != nullptr) *lines = count;
    return total;
}

// Waits until the operator has been told of `expected` refusals in all. A
// burst is told in one line, unless the second's tick falls into it: the
// rest then comes a minute later.
bool TellsOfRefusals(const Receiver& receiver, int expected) {
    auto deadline = std::chrono::steady_clock::now() + RefusedConnectionsInterval() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (RefusedTold(receiver.Output()) >= expected) break;
        std::this_thread::sleep_for(20ms);
    }
    int told = RefusedTold(receiver.Output());
    EXPECT_EQ(told, expected) << receiver.Output().substr(receiver.Output().size() > 600 ? receiver.Output().size() - 600 : 0);
    return told == expected;
}

// True when the peer sees its connection end at once: a reset (or an
// orderly end), not a connection left waiting.
bool EndsAtOnce(TcpConnection& connection) {
    char byte;
    try {
        return connection.Receive(&byte, 1, kWait) == std::optional<std::size_t>(0);
    } catch (const ClientSocketError&) {
        return true;
    }
}

// Connects, sends `line`, and waits for the end. The receiver's reset can
// meet the connect itself, or the send, before the wait.
bool RefusedAtOnce(std::uint16_t port, const std::string& line) {
    try {
        TcpConnection connection = TcpConnection::Connect(port);
        connection.SendAll(line);
        return EndsAtOnce(connection);
    } catch (const ClientSocketError&) {
        return true;
    }
}

// Sends one line on a fresh connection; gives its console line.
std::string ServedLine(std::uint16_t port, const std::string& text) {
    TcpConnection connection = TcpConnection::Connect(port);
    connection.SendAll(text + "\r\n");
    return MessageLine(connection.LocalPort(), text);
}

TEST(PeerLimits, ConnectionsBeyondTheCapAreResetAndTold) {
    constexpr int kBeyond = 30;
    if (platform::testing::RaiseOpenFileLimit(kCap + kBeyond + 64) < kCap + kBeyond + 64) {
        GTEST_SKIP() << "the test's own limit of open files is below " << kCap + kBeyond + 64;
    }
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0"}, directory.Path());
    const std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    const int pid = receiver.Process().Pid();

    // Idle peers that each sent a byte of a line: each holds its thread.
    std::vector<TcpConnection> open;
    for (int c = 0; c < kCap; ++c) {
        try {
            open.push_back(TcpConnection::Connect(port));
        } catch (const ClientSocketError& error) {
            // Seen once in a full run, under the cap: a connect that ended
            // in a reset. The cause is not known (the loopback's ports,
            // reused quickly after the thousands of connections of earlier
            // tests, are a suspect); tried once more, where a refusal by the
            // receiver would show again.
            std::cout << "[  figures ] connection " << c << " tried again: " << error.what() << "\n";
            open.push_back(TcpConnection::Connect(port));
        }
        open.back().SendAll("x");
    }
    if (ThreadsMeanTheReceiver()) {
        auto deadline = std::chrono::steady_clock::now() + kWait;
        while (FiguresOf(pid) && FiguresOf(pid)->threads < kCap && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
    } else {
        std::this_thread::sleep_for(2s);
    }
    for (int c = 0; c < kBeyond; ++c) {
        EXPECT_TRUE(RefusedAtOnce(port, "")) << "connection " << kCap + c << " was not refused";
    }
    if (ThreadsMeanTheReceiver()) {
        std::optional<ProcessFigures> figures = FiguresOf(pid);
        ASSERT_TRUE(figures.has_value());
        EXPECT_LE(figures->threads, kCap + IdleThreads()) << "threads beyond the cap";
    }
    EXPECT_TRUE(PeakMemoryBelow(pid));
    EXPECT_TRUE(TellsOfRefusals(receiver, kBeyond));

    // Closed connections make room again.
    open.clear();
    EXPECT_TRUE(ThreadsFallTo(pid, IdleThreads()));
    EXPECT_TRUE(receiver.WaitForMessage(ServedLine(port, "danach")));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// Started as a user of its own with as many processes as the receiver has
// threads while idle (`ulimit -u`): no connection gets a thread.
TEST(PeerLimits, ConnectionWithoutAThreadIsResetAndTold) {
    if (UnderWine()) GTEST_SKIP() << "a limit of processes is a POSIX resource limit";
    if (ThreadSanitizerRuns()) GTEST_SKIP() << "ThreadSanitizer's own threads count against the limit";
    constexpr int kRefused = 3;
    TempDir directory;
    std::optional<Receiver> receiver;
    const int user = UserWithoutProcesses(64123);
    try {
        receiver.emplace(std::vector<std::string>{"-TCP", "-p", "0"}, directory.Path(), [user](ChildOptions& options) {
            options.userId = user;
            options.processLimit = IdleThreads();
        });
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << "starting the receiver as another user needs root: " << error.what();
    }
    const std::uint16_t port = receiver->Started();
    ASSERT_NE(port, 0);

    for (int c = 0; c < kRefused; ++c) {
        EXPECT_TRUE(RefusedAtOnce(port, "ohne Thread\r\n")) << "connection " << c << " was left waiting";
    }
    EXPECT_TRUE(TellsOfRefusals(*receiver, kRefused));
    EXPECT_EQ(receiver->Messages().find("ohne Thread"), std::string::npos);
    EXPECT_EQ(receiver->Stop(), ExitResult::Code(99));
}

// A receiver that waits for its first message holds little beside the
// libraries it shares with other programs: no listener's buffers are
// filled before a message needs them, and the UDP listener's are not made
// at all under -TCP. It starts at 3.6-4.1 MiB (the most beside a busy
// test stage); the UDP listener's buffers, once touched, would add up to
// 8 MiB (two batches of 64 datagrams of 64 KiB). The bound lies between,
// with room for what a loaded machine adds.
struct IdleCase {
    const char* name;
    std::vector<std::string> arguments;
    long boundKiB;
};
void PrintTo(const IdleCase& idle, std::ostream* out) { *out << idle.name; }

class IdleMemoryTest : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleMemoryTest, StaysSmall) {
    if (!MemoryMeansTheReceiver()) GTEST_SKIP() << "the figures of /proc are not the receiver's alone here";
    TempDir directory;
    Receiver receiver(GetParam().arguments, directory.Path());
    ASSERT_NE(receiver.Started(), 0);
    std::optional<ProcessFigures> figures = FiguresOf(receiver.Process().Pid());
    ASSERT_TRUE(figures.has_value());
    std::cout << "[  figures ] idle " << GetParam().name << ": " << figures->currentKiB << " KiB resident\n";
    EXPECT_LE(figures->currentKiB, GetParam().boundKiB);
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

INSTANTIATE_TEST_SUITE_P(Table, IdleMemoryTest,
                         ::testing::Values(IdleCase{"Tcp", {"-TCP", "-p", "0"}, 6 * 1024},
                                           IdleCase{"Udp", {"-p", "0"}, 6 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// `ulimit -S -s 16`: the threads' stacks do not follow the limit, so
// connections and the stop run as ever.
TEST(PeerLimits, SmallStackLimitCrashesNothing) {
    if (UnderWine()) GTEST_SKIP() << "a stack limit is a POSIX resource limit";
    if (SanitizerRuns()) {
        // Seen under AddressSanitizer, one start in fifteen: the process
        // ends before main, while the sanitizer's runtime sets itself up on
        // the small stack, which nothing of the receiver can raise yet.
        GTEST_SKIP() << "a sanitizer's runtime starts on the small stack before the receiver can raise it";
    }
    if (!RequireGermanSettings()) return;
    TempDir directory;
    const std::string logName = directory / "stack.log";
    Receiver receiver({"-TCP", "-p", "0", "-d", "-i", "-f", logName}, directory.Path(),
                      [](ChildOptions& options) { options.stackSoftLimit = 16 * 1024; });
    const std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    for (int c = 0; c < 3; ++c) {
        TcpConnection connection = TcpConnection::Connect(port);
        const std::string text = "kleiner Stapel " + std::to_string(c);
        connection.SendAll(text + "\r\n" + std::string(100'000, 'k') + "\r\n");
        ASSERT_TRUE(receiver.WaitForMessage(text));
    }
    EXPECT_EQ(receiver.Stop(ControlSignal::Terminate), ExitResult::Code(99));
    EXPECT_TRUE(WaitForFileText(logName, "  >>Naechste Protokolldatei = " + logName + "\r\n"));
}

// The thread that waits for the control events is the first the receiver
// makes; without it no stop could be taken, so the start ends at once.
TEST(PeerLimits, NoThreadForTheControlEventsEndsInTheErrorReport) {
    if (UnderWine()) GTEST_SKIP() << "a limit of processes is a POSIX resource limit";
    if (ThreadSanitizerRuns()) GTEST_SKIP() << "ThreadSanitizer's own threads count against the limit";
    TempDir directory;
    std::optional<Finished> run;
    const int user = UserWithoutProcesses(64223);
    try {
        run = RunToEnd({"-p", "0"}, directory.Path(), [user](ChildOptions& options) {
            options.userId = user;
            options.processLimit = 1;
        });
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << "starting the receiver as another user needs root: " << error.what();
    }
    EXPECT_EQ(run->exit, ExitResult::Code(1));
    EXPECT_TRUE(run->output.ends_with("Exception Exception in Modul " + ProgramFileName() +
                                      " bei 00000000.\nThread kann nicht erstellt werden: Resource temporarily "
                                      "unavailable.\r\n"))
        << run->output;
}

}  // namespace
}  // namespace e2e
