// The orderly stop on the console's control events: SIGINT, SIGTERM, SIGHUP
// and SIGQUIT alike end the receiver with 99, the protocol file with its
// trailer, and no line cut or written after it, whenever the event comes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/Receiver.h"
#include "tests/support/ClientSockets.h"

namespace e2e {
namespace {

using platform::testing::ClientSocketError;
using platform::testing::ControlSignalName;
using platform::testing::TcpConnection;
using platform::testing::UdpSender;

// The leading line break makes a match begin at the end of a line. The file name is left out, so
// counting this text finds a trailer whatever log it names.
constexpr std::string_view kTrailerLead = "\r\n  >>Naechste Protokolldatei = ";

// Resumes one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa". An empty part would match at every position and once more at the end, so callers pass a
// non-empty one.
std::size_t Occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Feeds the signal axis of StopSignalTest. A signal added here is run against each StopMode
// without further change.
const ControlSignal kControlSignals[] = {ControlSignal::Interrupt, ControlSignal::Terminate, ControlSignal::HangUp,
                                        ControlSignal::Quit};

// ---- every signal, with and without -f and -i ------------------------------

struct StopMode {
    // Becomes the tail of the generated test name, so it must stay alphanumeric and differ between
    // modes.
    const char* name;
    bool file;
    bool trace;
};
// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be shown as
// the raw bytes of the struct, pointer included.
void PrintTo(const StopMode& value, std::ostream* out) { *out << value.name; }

class StopSignalTest : public ::testing::TestWithParam<std::tuple<ControlSignal, StopMode>> {};

TEST_P(StopSignalTest, EndsWith99TheTrailerAndExactlyTheTraceLines) {
    const auto [signal, mode] = GetParam();
    // Skips before a receiver is started, so a signal that cannot reach the handler leaves no
    // process behind to end.
    if (!ReachesTheHandler(signal)) GTEST_SKIP() << kOnlySigintUnderWine;
    TempDir directory;
    const std::string logName = directory / "stop.log";
    // Port 0 lets the system choose a free port, so tests do not collide on a fixed one. Started()
    // gives the port chosen, and 0 from it counts as a failed start.
    std::vector<std::string> arguments = {"-p", "0"};
    if (mode.trace) arguments.push_back("-i");
    if (mode.file) arguments.insert(arguments.end(), {"-f", logName});
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    UdpSender sender(port);
    sender.Send("vor dem Halt");
    std::string line = MessageLine(sender.LocalPort(), "vor dem Halt");
    std::string messages = line;
    // Just the length of this text is used, as the number of bytes to wait for, so it need not
    // follow the order of the output. Without this part the wait could end early and the trace
    // line would turn up after the snapshot below.
    if (mode.file && mode.trace) messages += "  >>FCheckLogName.Result:" + logName + "\r\n";
    ASSERT_TRUE(receiver.WaitForMessageBytes(messages.size()));
    // The file line follows the console line; a stop between the two would
    // rightly leave it out of the file.
    if (mode.file) {
        ASSERT_TRUE(WaitForFileText(logName, line));
    }

    // Taken once the expected output has arrived, so whatever is added from here on belongs to the
    // stop.
    std::string before = receiver.Output();
    EXPECT_EQ(receiver.Stop(signal), ExitResult::Code(99));
    std::string traces;
    // The order matters: the log file is closed before the listener is disconnected. The first
    // line needs both -f and -i. Without -i the expected text stays empty, and the stop must leave
    // the output exactly as it was.
    if (mode.trace && mode.file) traces += "  >>CTRLHaendler.FCloseLogFile\r\n";
    if (mode.trace) traces += "  >>CTRLHaendler.ListenerDisconnect\r\n";
    EXPECT_TRUE(SameBytes(receiver.Output(), before + traces));

    if (mode.file) {
        std::string content = ReadFile(logName);
        // Message and trailer are compared as one piece, which rules out anything between them or
        // after them. A second trailer further up would pass this check, hence the count that
        // follows.
        EXPECT_TRUE(content.ends_with(line + Trailer(logName))) << content;
        EXPECT_EQ(Occurrences(content, kTrailerLead), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopSignalTest,
    ::testing::Combine(::testing::ValuesIn(kControlSignals),
                       ::testing::Values(StopMode{"FileAndTrace", true, true}, StopMode{"TraceOnly", false, true},
                                         StopMode{"FileOnly", true, false}, StopMode{"Quiet", false, false})),
    [](const auto& info) {
        // Drops the first three characters of the signal's name, so SIGINT with FileAndTrace gives
        // INTFileAndTrace. GoogleTest needs these names unique and free of punctuation.
        return std::string(ControlSignalName(std::get<0>(info.param))).substr(3) + std::get<1>(info.param).name;
    });

// ---- TCP mode --------------------------------------------------------------

TEST(Stop, TcpSenderIsClosedOnlyByTheProcessEnd) {
    TempDir directory;
    const std::string logName = directory / "tcp.log";
    Receiver receiver({"-TCP", "-p", "0", "-i", "-f", logName}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    TcpConnection connection = TcpConnection::Connect(port);
    connection.SendAll("offen\r\n");
    ASSERT_TRUE(receiver.WaitForMessage(MessageLine(connection.LocalPort(), "offen")));
    // Both the console and the file must hold the line before the stop, since the file is written
    // second and its exact end is compared below.
    ASSERT_TRUE(WaitForFileText(logName, MessageLine(connection.LocalPort(), "offen")));
    char byte;
    // An empty result means that nothing came within 100 ms, so the connection is still open. An
    // orderly close would give 0 instead, and a reset would throw and fail the test here.
    EXPECT_EQ(connection.Receive(&byte, 1, 100ms), std::nullopt) << "the receiver closed the connection";

    std::string before = receiver.Output();
    EXPECT_EQ(receiver.Stop(ControlSignal::Interrupt), ExitResult::Code(99));
    EXPECT_TRUE(SameBytes(receiver.Output(),
                          before + "  >>CTRLHaendler.FCloseLogFile\r\n  >>CTRLHaendler.ListenerDisconnect\r\n"));
    EXPECT_TRUE(ReadFile(logName).ends_with(MessageLine(connection.LocalPort(), "offen") + Trailer(logName)));

    // The process has ended: its connection is closed now, in order or by reset.
    try {
        // Here 0, the orderly close, is wanted. An empty result after kWait would mean that the
        // connection is still open although the process has ended.
        EXPECT_EQ(connection.Receive(&byte, 1, kWait), std::optional<std::size_t>(0))
            << "the connection outlived the receiver";
    } catch (const ClientSocketError&) {
        // a reset closes it as well
    }
}

// ---- a stop in the middle of a burst --------------------------------------

// Numbered lines "<who> l<number> <filler>"; gives <who> and <number>, or
// nothing for a line not of that form.
std::optional<std::pair<std::string, long>> Numbered(std::string_view text) {
    // For "s0 l0000042 ....:....|....:....|" the blank is at 2, the seven digits run from 4 to 10
    // and the filler starts at 11. The length check keeps both substr calls below within the text.
    std::size_t blank = text.find(" l");
    if (blank == std::string_view::npos || text.size() < blank + 10) return std::nullopt;
    std::string number(text.substr(blank + 2, 7));
    // Checked before std::stol, which would throw on text without digits and would quietly accept
    // a sign or leading blanks. Seven digits fit any long.
    if (number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // Compares the whole rest of the text, so a line cut short and one with another line run into
    // it are both rejected.
    if (text.substr(blank + 9) != " ....:....|....:....|") return std::nullopt;
    return std::make_pair(std::string(text.substr(0, blank)), std::stol(number));
}

// The counterpart of Numbered, and the two must change together. The padding gives seven digits up
// to 9999999; a larger number would take eight and no longer be read back.
std::string NumberedText(const std::string& who, long number) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, " l%07ld", number);
    return who + buffer + " ....:....|....:....|";
}

// Every line a whole message line (or, after the stop's close, a trace
// line); per sender the numbers rise, by one each where nothing may be lost.
// Gives each sender's numbers in the order seen.
std::map<std::string, std::vector<long>> CheckBurstLines(const std::vector<std::string>& lines, bool gapless,
                                                         const char* where) {
    SCOPED_TRACE(where);
    std::map<std::string, std::vector<long>> seen;
    int bad = 0;
    for (const auto& line : lines) {
        // The text starts four characters on, right after the bar. A line without the sender's
        // address in front or without the bar counts as bad without being parsed.
        std::size_t bar = line.find(">> |");
        auto numbered = line.rfind("<<127.0.0.1:", 0) == 0 && bar != std::string::npos
                            ? Numbered(std::string_view(line).substr(bar + 4))
                            : std::nullopt;
        if (!numbered) {
            // Reports the first five bad lines in full and goes on counting, so a broken run does
            // not flood the log. The total is checked at the end.
            if (++bad <= 5) ADD_FAILURE() << "not a whole message line: \"" << line << "\"";
            continue;
        }
        // The key joins what stands before the bar with the sender's own name. Console and file
        // lines of one sender thus share a key, and the two maps can be compared.
        auto& numbers = seen[line.substr(0, bar) + " " + numbered->first];
        // After 41 the expected number is 42. If 44 comes, it fails where gapless is set and
        // passes otherwise; a second 41 fails either way. The first line of a sender is measured
        // against 0.
        long expected = numbers.empty() ? 0 : numbers.back() + 1;
        if (gapless ? numbered->second != expected : numbered->second < expected) {
            if (++bad <= 5) ADD_FAILURE() << "out of order: \"" << line << "\" after " << expected - 1;
        }
        // Stored even when out of order, so checking resumes from this number and one gap gives
        // one failure rather than one for each later line.
        numbers.push_back(numbered->second);
    }
    EXPECT_EQ(bad, 0);
    return seen;
}

enum class Transport { Tcp, Udp };
void PrintTo(Transport transport, std::ostream* out) { *out << (transport == Transport::Tcp ? "TCP" : "UDP"); }

class StopDuringBurstTest : public ::testing::TestWithParam<Transport> {};

TEST_P(StopDuringBurstTest, LeavesWholeLinesAndOneTrailerAtTheEnd) {
    // The transport decides the -TCP argument, the number of senders and whether gaps are
    // tolerated.
    const bool tcp = GetParam() == Transport::Tcp;
    TempDir directory;
    const std::string logName = directory / "burst.log";
    std::vector<std::string> arguments = {"-p", "0", "-f", logName};
    if (tcp) arguments.push_back("-TCP");
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    // Ends the senders' loops even if no send fails once the receiver is gone, as may happen with
    // UDP. Without it the joins below could wait forever.
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    const int kSenders = tcp ? 4 : 1;
    for (int s = 0; s < kSenders; ++s) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because the threads are joined before the test can
        // return.
        senders.emplace_back([&, s] {
            std::string who = "s" + std::to_string(s);
            try {
                if (tcp) {
                    TcpConnection connection = TcpConnection::Connect(port);
                    // Each send carries twenty lines, and the flag is read between sends, so a
                    // sender's numbers run on without a gap from one batch to the next.
                    for (long n = 0; !stop; n += 20) {
                        std::string bytes;
                        for (long i = n; i < n + 20; ++i) bytes += NumberedText(who, i) + "\r\n";
                        connection.SendAll(bytes);
                    }
                } else {
                    // Paced a little, so that the stop finds a busy receiver
                    // rather than a full socket queue.
                    UdpSender sender(port);
                    for (long n = 0; !stop; ++n) {
                        sender.Send(NumberedText(who, n));
                        // Sleeps after every fiftieth datagram, the first time after number 49.
                        if (n % 50 == 49) std::this_thread::sleep_for(1ms);
                    }
                }
            } catch (const ClientSocketError&) {
                // the receiver has ended
            }
        });
    }
    // Some hundreds of lines in (UDP may lose a datagram, so no single one
    // is waited for): the receiver is busy now.
    bool flowing = receiver.WaitForMessageBytes(30000);
    // The senders are still running when the signal goes out and are told to stop after the
    // receiver has ended, so input keeps arriving during the stop.
    receiver.Signal(ControlSignal::Interrupt);
    ExitResult exit = receiver.WaitForExit();
    stop = true;
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(flowing);
    EXPECT_EQ(exit, ExitResult::Code(99));

    std::string console = receiver.Messages();
    EXPECT_TRUE(console.ends_with("\r\n")) << "the last console line is cut";
    std::vector<std::string> consoleLines = CrLfLines(console);
    // TCP delivers each connection's bytes complete and in order, so a missing number there is a
    // line the receiver lost. With UDP a datagram may vanish on the way, so rising numbers are
    // enough.
    auto onConsole = CheckBurstLines(consoleLines, tcp, "console");

    std::string content = ReadFile(logName);
    ASSERT_EQ(Occurrences(content, kTrailerLead), 1u);
    // Asserted, not just expected, because the next step cuts the trailer's length off the end and
    // would otherwise remove message lines or run below zero.
    ASSERT_TRUE(content.ends_with(Trailer(logName))) << "the trailer is not at the end";
    std::vector<std::string> fileLines = CrLfLines(content.substr(0, content.size() - Trailer(logName).size()));
    // The lines before the first message are nine plus one for each argument: 13 for UDP with its
    // four arguments, 14 for TCP with five. A change to the file's header has to be followed here.
    const std::size_t header = 9 + arguments.size();
    // Strictly greater, so at least one message line is left to check and the iterator below stays
    // in range.
    ASSERT_GT(fileLines.size(), header);
    auto inFile = CheckBurstLines(std::vector<std::string>(fileLines.begin() + header, fileLines.end()), tcp, "file");
    // A line reaches the console before the file: the file holds, per
    // sender, the beginning of what the console shows.
    for (const auto& [sender, numbers] : inFile) {
        // A sender missing from the console gets an empty list here and fails on the size
        // comparison. That comparison must come first, since std::equal reads as many numbers from
        // the console's list as the file's list holds. File 0 to 57 against console 0 to 58
        // passes: the stop fell between the two writes.
        const auto& shown = onConsole[sender];
        EXPECT_TRUE(numbers.size() <= shown.size() && std::equal(numbers.begin(), numbers.end(), shown.begin()))
            << sender;
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, StopDuringBurstTest, ::testing::Values(Transport::Tcp, Transport::Udp),
                         [](const auto& info) { return info.param == Transport::Tcp ? "Tcp" : "Udp"; });

// ---- events during the start-up and events in quick succession ------------

// A file left by a stop at an unknown moment: whole lines only, and a
// trailer, if any, once and at its end.
void ExpectWholeFile(const std::string& logName) {
    std::string content = ReadFile(logName);
    // The stop may come before anything is written, so an empty file is accepted.
    if (content.empty()) return;
    EXPECT_TRUE(content.ends_with("\r\n")) << content;
    std::size_t trailers = Occurrences(content, kTrailerLead);
    EXPECT_LE(trailers, 1u) << content;
    // No trailer is fine too, as the stop may come before there is one to write. If there is one,
    // nothing may follow it.
    if (trailers == 1) {
        EXPECT_TRUE(content.ends_with(Trailer(logName))) << content;
    }
}

struct EarlyCase {
    const char* name;
    bool pendingAtStart;  // sent at once, held until the receiver takes it
    // Has no effect when pendingAtStart is set, as that case sends its signal without waiting for
    // output.
    std::chrono::microseconds afterFirstOutput;
};
void PrintTo(const EarlyCase& value, std::ostream* out) { *out << value.name; }

class StopDuringStartUpTest : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(StopDuringStartUpTest, StillEndsWith99) {
    const EarlyCase& early = GetParam();
    if (UnderWine() && early.pendingAtStart) {
        GTEST_SKIP() << "under Wine a signal held from before the start reaches Wine's loader, which ends the "
                        "process with 0 before the program exists to register its handler";
    }
    // The exact moment varies from run to run, so each case is tried five times, each with a fresh
    // directory and receiver.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir directory;
        const std::string logName = directory / "early.log";
        Receiver receiver({"-i", "-p", "0", "-f", logName}, directory.Path(), {.blocked = early.pendingAtStart, .ignored = {}});
        // A signal that is not held back and arrives before the handler is registered would end
        // the process by its default action, without the code 99. Waiting for output avoids that,
        // and relies on the handler being in place by the first output.
        if (!early.pendingAtStart) {
            ASSERT_TRUE(receiver.Process().WaitForOutput([](std::string_view output) { return !output.empty(); },
                                                         kWait));
            std::this_thread::sleep_for(early.afterFirstOutput);
        }
        receiver.Signal(ControlSignal::Interrupt);
        EXPECT_EQ(receiver.WaitForExit(), ExitResult::Code(99)) << receiver.Output();
        std::string output = receiver.Output();
        // Empty output is allowed because the held signal may take effect before the first line is
        // printed.
        EXPECT_TRUE(output.empty() || output.ends_with("\r\n")) << output;
        ExpectWholeFile(logName);
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, StopDuringStartUpTest,
                         ::testing::Values(EarlyCase{"PendingBeforeTheHandlerExists", true, {}},
                                           EarlyCase{"AtTheFirstOutput", false, 0us},
                                           EarlyCase{"Then200us", false, 200us},
                                           EarlyCase{"Then1ms", false, 1000us},
                                           EarlyCase{"Then3ms", false, 3000us}),
                         [](const auto& info) { return std::string(info.param.name); });

class TwoSignalsTest : public ::testing::TestWithParam<std::pair<ControlSignal, ControlSignal>> {};

TEST_P(TwoSignalsTest, WriteOneTrailerAndOneSetOfTraceLines) {
    // Both signals have to reach the handler, otherwise the pair would not test two stops.
    if (!ReachesTheHandler(GetParam().first) || !ReachesTheHandler(GetParam().second)) {
        GTEST_SKIP() << kOnlySigintUnderWine;
    }
    TempDir directory;
    const std::string logName = directory / "twice.log";
    Receiver receiver({"-p", "0", "-i", "-f", logName}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    std::string before = receiver.Output();
    receiver.Signal(GetParam().first);
    // Sent without waiting for the first to take effect. It may arrive during the stop or after
    // it, and two equal signals may merge into one while pending. The expected result is the same
    // in each case.
    receiver.Signal(GetParam().second);
    EXPECT_EQ(receiver.WaitForExit(), ExitResult::Code(99));
    EXPECT_TRUE(SameBytes(receiver.Output(),
                          before + "  >>CTRLHaendler.FCloseLogFile\r\n  >>CTRLHaendler.ListenerDisconnect\r\n"));
    std::string content = ReadFile(logName);
    EXPECT_EQ(Occurrences(content, kTrailerLead), 1u);
    // No message was sent, so the trailer must come straight after two line ends, with no message
    // line before it.
    EXPECT_TRUE(content.ends_with("\r\n\r\n" + Trailer(logName))) << content;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, TwoSignalsTest,
    ::testing::Values(std::make_pair(ControlSignal::Interrupt, ControlSignal::Interrupt),
                      std::make_pair(ControlSignal::Interrupt, ControlSignal::Terminate),
                      std::make_pair(ControlSignal::HangUp, ControlSignal::Quit)),
    [](const auto& info) {
        // Joins both shortened names, for example INTTERM for SIGINT followed by SIGTERM.
        return std::string(ControlSignalName(info.param.first)).substr(3) +
               std::string(ControlSignalName(info.param.second)).substr(3);
    });

// ---- signals ignored when the receiver was started -------------------------

// A signal ignored at start stays ignored (nohup, a script's background job);
// SIGTERM always stops the receiver, and the signals not ignored still do.
struct IgnoredAtStartCase {
    const char* name;
    std::vector<ControlSignal> ignored;
    // Must be a subset of the signals ignored at start, since any other would stop the receiver
    // before the check that it still runs. In the last case SIGTERM is ignored at start but not
    // listed here, because it serves as the stop.
    std::vector<ControlSignal> sentAndIgnored;
    ControlSignal stop;
};
void PrintTo(const IgnoredAtStartCase& value, std::ostream* out) { *out << value.name; }

class IgnoredAtStartTest : public ::testing::TestWithParam<IgnoredAtStartCase> {};

TEST_P(IgnoredAtStartTest, StaysIgnoredWhileTheOthersStillStop) {
    const IgnoredAtStartCase& test = GetParam();
    if (UnderWine()) GTEST_SKIP() << "a Windows program inherits no ignored signals; its console events stay as they are";
    TempDir directory;
    const std::string logName = directory / "ignored.log";
    // The signals are ignored from the start of the process, not changed later, because the
    // inherited setting is what is being tested.
    Receiver receiver({"-p", "0", "-f", logName}, directory.Path(), {.blocked = false, .ignored = test.ignored});
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    for (ControlSignal signal : test.sentAndIgnored) receiver.Signal(signal);
    // A stop the signal had begun would be over well within this time.
    std::this_thread::sleep_for(300ms);
    // Being alive is not enough: the message sent next shows that the receiver still takes input
    // and prints it after the ignored signals.
    ASSERT_TRUE(receiver.Process().Running()) << receiver.Output();
    UdpSender sender(port);
    sender.Send("noch da");
    ASSERT_TRUE(receiver.WaitForMessage(MessageLine(sender.LocalPort(), "noch da")));

    // The exit code and the trailer show that this signal went through the orderly stop, and that
    // the earlier ones did not disturb it.
    EXPECT_EQ(receiver.Stop(test.stop), ExitResult::Code(99));
    EXPECT_TRUE(ReadFile(logName).ends_with(Trailer(logName)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, IgnoredAtStartTest,
    ::testing::Values(
        IgnoredAtStartCase{"Nohup", {ControlSignal::HangUp}, {ControlSignal::HangUp}, ControlSignal::Terminate},
        IgnoredAtStartCase{"NohupStillStopsOnCtrlC", {ControlSignal::HangUp}, {ControlSignal::HangUp},
                           ControlSignal::Interrupt},
        IgnoredAtStartCase{"ScriptBackgroundJob",
                           {ControlSignal::Interrupt, ControlSignal::Quit},
                           {ControlSignal::Interrupt, ControlSignal::Quit},
                           ControlSignal::Terminate},
        IgnoredAtStartCase{"TerminateIgnoredStillStops",
                           {ControlSignal::Interrupt, ControlSignal::Quit, ControlSignal::HangUp,
                            ControlSignal::Terminate},
                           {ControlSignal::Interrupt, ControlSignal::Quit, ControlSignal::HangUp},
                           ControlSignal::Terminate}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
