// Faults of the machine under a running receiver: a full disk, the protocol
// file removed, renamed or its directory removed, the file held by a second receiver, a console
// whose reader has gone. Each has its stated outcome, never a crash or hang.
// (A closed standard output at start, a broken console pipe in UDP mode and
// a stop during the start-up are end-to-end tests of their own.)

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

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


std::size_t Occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A small file system of its own, mounted for the test and unmounted at its
// end. Mounting needs root; where it is refused, Mounted() says why.
class SmallTmpfs {
public:
    SmallTmpfs(const std::filesystem::path& where, const std::string& size) : where_(where) {
        std::filesystem::create_directories(where);
        // Through the shell, for mount's complaint on its error output.
        ToolRun mount = RunTool("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", Tool("mount"), "-t", "tmpfs", "-o",
                                            "size=" + size, "tmpfs", where.string()},
                                kWait);
        if (mount.exit == ExitResult::Code(0)) {
            mounted_ = true;
        } else {
            refusal_ = "mount -t tmpfs refused: " + mount.output;
        }
    }
    ~SmallTmpfs() {
        if (mounted_) RunTool(Tool("umount"), {"-l", where_.string()}, kWait);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Refusal() const { return refusal_; }

private:
    static std::string Tool(const std::string& name) {
        for (const char* directory : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
            if (std::filesystem::exists(directory + name)) return directory + name;
        }
        return "/bin/" + name;
    }
    std::filesystem::path where_;
    bool mounted_ = false;
    std::string refusal_;
};

// Fills the file system of `path` until a write fails; gives the bytes taken.
std::size_t FillUp(const std::filesystem::path& path) {
    std::ofstream filler(path, std::ios::binary);
    const std::string block(4096, 'f');
    std::size_t written = 0;
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        written += block.size();
    }
    return written;
}

// ---- disk full ------------------------------------------------------------

enum class Transport { Udp, Tcp };
void PrintTo(Transport transport, std::ostream* out) { *out << (transport == Transport::Tcp ? "TCP" : "UDP"); }

class DiskFullTest : public ::testing::TestWithParam<Transport> {};

// The operator's word that the protocol file `logName` stopped taking lines
// for a full disk, and that it takes them again.
std::vector<std::string> FullDiskNotices(const std::string& logName, bool freedAgain) {
    std::vector<std::string> notices = {"  >>Schreiben in die Protokolldatei " + logName +
                                        " fehlgeschlagen: Zu wenig Speicherplatz"};
    if (freedAgain) notices.push_back("  >>Protokolldatei " + logName + " wird wieder geschrieben");
    return notices;
}

// The protocol file on a full disk: a line whose write fails is lost to the
// file (at most its beginning is there, as a write that ran out of space
// left it), the console shows every line, the operator hears once that the
// file fails and once that it works again, and once space is free again the
// lines reach the file again and the stop ends it with its trailer.
TEST_P(DiskFullTest, LosesTheLinesThatFindNoSpaceAndGoesOn) {
    const bool tcp = GetParam() == Transport::Tcp;
    if (tcp && !ThreadsMeanTheReceiver()) {
        GTEST_SKIP() << "the order of TCP lines is kept by waiting for the receiver's threads, read from /proc";
    }
    TempDir directory;
    SmallTmpfs disk(directory.Path() / "disk", "1m");
    if (!disk.Mounted()) GTEST_SKIP() << disk.Refusal();
    const std::string logName = directory / "disk/full.log";
    std::vector<std::string> arguments = {"-p", "0", "-f", logName};
    if (tcp) arguments.push_back("-TCP");
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    std::vector<std::string> before, full, barrier, after;  // message lines
    // A line goes to the file first, then to the console. In UDP mode the
    // next datagram is handled only when the last one's file write is done
    // (or has failed); in TCP mode each line comes on a connection of its
    // own, and the next is sent only when the thread of the last one has
    // ended, so that the lines of the connections keep one order.
    std::optional<UdpSender> udp;
    if (!tcp) udp.emplace(port);
    const int pid = receiver.Process().Pid();
    auto send = [&](std::vector<std::string>& lines, const std::string& text) {
        if (tcp) {
            TcpConnection connection = TcpConnection::Connect(port);
            connection.SendAll(text + "\r\n");
            lines.push_back(MessageLine(connection.LocalPort(), text));
            connection.Close();
            if (!receiver.WaitForMessage(lines.back())) return false;
            auto ended = ThreadsFallTo(pid, IdleThreads());
            if (!ended) ADD_FAILURE() << ended.message();
            return static_cast<bool>(ended);
        }
        udp->Send(text);
        lines.push_back(MessageLine(udp->LocalPort(), text));
        return receiver.WaitForMessage(lines.back());
    };
    auto number = [](int n) { return std::string(n < 10 ? "00" : n < 100 ? "0" : "") + std::to_string(n); };

    for (int n = 0; n < 10; ++n) ASSERT_TRUE(send(before, "vorher " + number(n)));
    ASSERT_TRUE(WaitForFileText(logName, before.back()));
    std::size_t filled = FillUp(directory.Path() / "disk/filler");
    ASSERT_GT(filled, 0u);
    // More than the last page of the file can hold: the disk runs full.
    for (int n = 0; n < 300; ++n) ASSERT_TRUE(send(full, "voll " + number(n)));
    // Every line before this one has been written or has failed once it is
    // on the console; it may itself come before or after the space is freed.
    ASSERT_TRUE(send(barrier, "Sperre"));
    std::filesystem::remove(directory.Path() / "disk/filler");
    for (int n = 0; n < 10; ++n) ASSERT_TRUE(send(after, "danach " + number(n)));
    ASSERT_TRUE(WaitForFileText(logName, after.back()));
    EXPECT_TRUE(PeakMemoryBelow(pid));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));

    std::string console;
    for (const auto* lines : {&before, &full, &barrier, &after}) {
        for (const auto& line : *lines) console += line;
    }
    ConsoleParts shown = SplitConsole(receiver.Messages());
    EXPECT_TRUE(SameBytes(shown.messages, console)) << "every line on the console, in order";
    EXPECT_EQ(shown.ownLines, FullDiskNotices(logName, true));

    std::string content = ReadFile(logName);
    ASSERT_TRUE(content.ends_with(Trailer(logName))) << content.substr(content.size() > 300 ? content.size() - 300 : 0);
    EXPECT_EQ(Occurrences(content, "Naechste Protokolldatei"), 1u);
    std::size_t first = content.find("<<");
    ASSERT_NE(first, std::string::npos);
    std::string_view messages(content);
    messages = messages.substr(first, content.size() - first - Trailer(logName).size());
    // The lines before the disk ran full and as many as still fitted...
    for (const auto& line : before) {
        ASSERT_TRUE(messages.starts_with(line)) << "lost before the disk was full: " << line;
        messages.remove_prefix(line.size());
    }
    std::size_t fitted = 0;
    while (fitted < full.size() && messages.starts_with(full[fitted])) messages.remove_prefix(full[fitted++].size());
    EXPECT_LT(fitted, full.size()) << "the disk never ran full";
    // ...then nothing of the line that ran out of space...
    std::string afterwards;
    for (const auto& line : after) afterwards += line;
    ASSERT_TRUE(messages.ends_with(afterwards)) << "the lines after space was freed are not whole at the end";
    messages.remove_suffix(afterwards.size());
    if (messages.ends_with(barrier.front())) messages.remove_suffix(barrier.front().size());
    std::string_view cut = messages;
    EXPECT_TRUE(cut.empty()) << "a line that did not fit left a piece in the file: \"" << cut << "\"";
    // ...and every line after space was freed (the barrier line perhaps
    // among them).
    std::cout << "[  figures ] the disk ran full after " << fitted << " of " << full.size() << " lines; "
              << cut.size() << " bytes of the next line are in the file\n";
}

INSTANTIATE_TEST_SUITE_P(Transports, DiskFullTest, ::testing::Values(Transport::Udp, Transport::Tcp),
                         [](const auto& info) { return info.param == Transport::Tcp ? "Tcp" : "Udp"; });

// The disk runs full in the middle of a group: the lines that one TCP read
// or one receive of datagrams brings go to the file in one write, which the
// disk cuts short. The file keeps the whole lines before the cut and no
// piece of the cut line. The console shows every line, and the connection
// goes on.
TEST_P(DiskFullTest, InTheMiddleOfAGroupKeepsWholeLinesOnly) {
    const bool tcp = GetParam() == Transport::Tcp;
    TempDir directory;
    SmallTmpfs disk(directory.Path() / "disk", "1m");
    if (!disk.Mounted()) GTEST_SKIP() << disk.Refusal();
    const std::string logName = directory / "disk/full.log";
    std::vector<std::string> arguments = {"-p", "0", "-f", logName};
    if (tcp) arguments.push_back("-TCP");
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    ASSERT_GT(FillUp(directory.Path() / "disk/filler"), 0u);
    const std::string header = ReadFile(logName);

    // 100 lines of 80 bytes: more than the file's last page can still take.
    std::vector<std::string> lines;
    auto text = [](int n) { return "Gruppe " + std::to_string(1000 + n) + " " + std::string(60, 'g'); };
    std::optional<TcpConnection> connection;
    if (tcp) {
        connection.emplace(TcpConnection::Connect(port));
        std::string burst;
        for (int n = 0; n < 100; ++n) {
            burst += text(n) + "\r\n";
            lines.push_back(MessageLine(connection->LocalPort(), text(n)));
        }
        connection->SendAll(burst);
    } else {
        UdpSender sender(port);
        for (int n = 0; n < 100; ++n) {
            sender.Send(text(n));
            lines.push_back(MessageLine(sender.LocalPort(), text(n)));
        }
    }
    std::string everything;
    for (const auto& line : lines) everything += line;
    ASSERT_TRUE(receiver.WaitForMessage(lines.back()));
    ConsoleParts shown = SplitConsole(receiver.Messages());
    EXPECT_TRUE(SameBytes(shown.messages, everything)) << "every line on the console, in order";
    EXPECT_EQ(shown.ownLines, FullDiskNotices(logName, false));
    std::string content = ReadFile(logName).substr(header.size());
    EXPECT_TRUE(std::string_view(everything).starts_with(content) && content.size() % lines[0].size() == 0)
        << "not whole lines in order: " << content.size() << " bytes";
    EXPECT_LT(content.size(), everything.size()) << "the disk never ran full";
    if (tcp) {
        // The connection is still served.
        connection->SendAll("danach\r\n");
        EXPECT_TRUE(receiver.WaitForMessage(MessageLine(connection->LocalPort(), "danach")));
    }
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// A disk already full at the start: the header cannot be written, an error
// of the start-up like any other: the error report with code 101's message,
// exit code 1, no listener.
TEST(FullDisk, AtTheStartEndsInTheErrorReport) {
    TempDir directory;
    SmallTmpfs disk(directory.Path() / "disk", "64k");
    if (!disk.Mounted()) GTEST_SKIP() << disk.Refusal();
    ASSERT_GT(FillUp(directory.Path() / "disk/filler"), 0u);

    Finished run = RunToEnd({"-p", "0", "-f", directory / "disk/start.log"}, directory.Path());
    EXPECT_EQ(run.exit, ExitResult::Code(1));
    std::regex report("Exception EInOutError in Modul " + ProgramFileName() +
                      " bei [0-9A-F]{8}\\.\nZu wenig Speicherplatz\\.\r\n$");
    EXPECT_TRUE(std::regex_search(run.output, report)) << run.output;
    EXPECT_EQ(run.output.find("gestartet!"), std::string::npos) << run.output;
}

// A disk that runs full before the stop: the trailer finds no space, and
// the stop still ends the process with 99, without a hang.
TEST(FullDisk, AtTheStopStillEndsWith99) {
    TempDir directory;
    SmallTmpfs disk(directory.Path() / "disk", "64k");
    if (!disk.Mounted()) GTEST_SKIP() << disk.Refusal();
    const std::string logName = directory / "disk/stop.log";
    Receiver receiver({"-p", "0", "-f", logName}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    UdpSender sender(port);
    sender.Send("vor dem vollen Datentraeger");
    ASSERT_TRUE(WaitForFileText(logName, MessageLine(sender.LocalPort(), "vor dem vollen Datentraeger")));
    const std::string before = ReadFile(logName);

    ASSERT_GT(FillUp(directory.Path() / "disk/filler"), 0u);
    // A line longer than a page does not fit; what the disk took of it is
    // taken back out, which may leave room for what follows.
    const std::string padding(4096, 'p');
    sender.Send(padding);
    // Its write is done (or has failed) once the next datagram is printed.
    sender.Send("danach");
    ASSERT_TRUE(receiver.WaitForMessage(MessageLine(sender.LocalPort(), "danach")));

    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    const std::string content = ReadFile(logName);
    ASSERT_TRUE(content.starts_with(before));
    const std::string rest = content.substr(before.size());
    // Whole lines only: perhaps the line after it, perhaps the trailer.
    std::string_view remaining(rest);
    const std::string afterLine = MessageLine(sender.LocalPort(), "danach");
    if (remaining.starts_with(afterLine)) remaining.remove_prefix(afterLine.size());
    if (remaining.starts_with(Trailer(logName))) remaining.remove_prefix(Trailer(logName).size());
    EXPECT_TRUE(remaining.empty()) << "after the last whole line: \"" << rest << "\"";
}

// ---- the file moved away under the receiver --------------------------------

// What an operator or a clean-up job does to the open protocol file
// "logs/x.log" while lines flow.
struct MoveCase {
    const char* what;
    void (*act)(const std::filesystem::path& logs);
    // Where the old file can still be read afterwards, if anywhere.
    const char* oldPlace;
    // The receiver is given the name relative to its working directory.
    bool relative = false;
};

// The receiver may open the name anew between remove_all's removal of the
// file and that of the directory, which is then not empty: the removal goes
// round again, as a clean-up job's next round would.
void RemoveDirectory(const std::filesystem::path& logs) {
    std::error_code failure;
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::filesystem::remove_all(logs, failure);
        if (failure != std::errc::directory_not_empty) break;
    }
    if (failure) throw std::filesystem::filesystem_error("remove_all", logs, failure);
}

const MoveCase MoveCases[] = {
    {"file removed", [](const std::filesystem::path& logs) { std::filesystem::remove(logs / "x.log"); }, nullptr},
    {"file renamed",
     [](const std::filesystem::path& logs) { std::filesystem::rename(logs / "x.log", logs / "x.log.1"); },
     "logs/x.log.1"},
    {"directory removed", RemoveDirectory, nullptr},
    {"relative directory removed", RemoveDirectory, nullptr, true},
};

void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.what; }

// The numbers of the lines "zeile NNNNN" a protocol file holds, in file
// order; fails the test on any other line between header and trailer.
std::vector<int> NumberedLines(const std::string& file) {
    static const std::regex message("<<127\\.0\\.0\\.1:[0-9]+>> \\|zeile ([0-9]{5})");
    std::vector<int> numbers;
    std::size_t from = file.find("  >>Parameterliste:\r\n");
    for (const std::string& line : CrLfLines(file.substr(from == std::string::npos ? 0 : from))) {
        if (!line.starts_with("<<")) continue;
        std::smatch found;
        if (std::regex_match(line, found, message)) {
            numbers.push_back(std::stoi(found[1]));
        } else {
            ADD_FAILURE() << "not a whole line: \"" << line << "\"";
        }
    }
    return numbers;
}

// Lines a receiver may have taken into one group before the move and
// written after it: it keeps up with a line every two milliseconds, but a
// busy machine may let it fall behind by this many.
constexpr int kLinesInFlight = 250;

class FileMovedAwayTest : public ::testing::TestWithParam<std::tuple<MoveCase, Transport>> {};

// The file's name stops leading to the open file while lines flow: the
// receiver ends the old file (a renamed one gets the trailer that names the
// name) and opens the name anew with a whole header; from the group after
// the move on, every line is in the new file, the console shows every line
// and nothing else, and the stop ends the new file.
TEST_P(FileMovedAwayTest, LinesFlowOnIntoTheNameOpenedAnew) {
    if (UnderWine()) GTEST_SKIP() << "Windows' sharing mode keeps the name of the open file in place";
    const MoveCase& move = std::get<0>(GetParam());
    const bool tcp = std::get<1>(GetParam()) == Transport::Tcp;
    TempDir directory;
    const std::string logFile = directory / "logs/x.log";
    const std::string logName = move.relative ? "logs/x.log" : logFile;
    // A relative name's first directory must be there at the start.
    if (move.relative) std::filesystem::create_directory(directory / "logs");
    std::vector<std::string> arguments = {"-p", "0", "-f", logName};
    if (tcp) arguments.push_back("-TCP");
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    std::optional<UdpSender> udp;
    TcpConnection connection;
    if (tcp) {
        connection = TcpConnection::Connect(port);
    } else {
        udp.emplace(port);
    }
    const std::uint16_t senderPort = tcp ? connection.LocalPort() : udp->LocalPort();
    auto text = [](int number) {
        std::string digits = std::to_string(number);
        return "zeile " + std::string(5 - std::min<std::size_t>(5, digits.size()), '0') + digits;
    };
    std::atomic<int> sent{0};
    std::atomic<bool> senderEnded{false};
    // A jthread: joined on every way out of the test, a failed assertion's too.
    std::jthread sender([&](std::stop_token stop) {
        try {
            for (int number = 0; !stop.stop_requested(); ++number) {
                if (tcp) {
                    connection.SendAll(text(number) + "\r\n");
                } else {
                    udp->Send(text(number));
                }
                sent = number + 1;
                std::this_thread::sleep_for(2ms);
            }
        } catch (const ClientSocketError& error) {
            // The receiver ended the connection: the test fails, and ends
            // rather than waiting for lines that are no longer sent.
            ADD_FAILURE() << "sending failed after " << sent << " lines: " << error.what();
        }
        senderEnded = true;
    });
    auto waitUntilSent = [&](int count) {
        const auto deadline = Clock::now() + kWait;
        while (sent < count && !senderEnded && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return sent >= count;
    };
    ASSERT_TRUE(waitUntilSent(100));
    EXPECT_TRUE(WaitForFileText(logFile, MessageLine(senderPort, text(99))));
    move.act(directory.Path() / "logs");
    const int sentByTheMove = sent;
    ASSERT_TRUE(waitUntilSent(sentByTheMove + 300));
    sender.request_stop();
    sender.join();
    const int lines = sent;
    std::string expectedConsole;
    for (int number = 0; number < lines; ++number) expectedConsole += MessageLine(senderPort, text(number));
    ASSERT_TRUE(receiver.WaitForMessage(MessageLine(senderPort, text(lines - 1))));
    EXPECT_TRUE(SameBytes(receiver.Messages(), expectedConsole)) << "every line on the console, no error text";
    if (tcp) connection.Close();
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));

    const std::string renewed = ReadFile(logFile);
    EXPECT_TRUE(renewed.starts_with("\r\n\r\n  >>SysLog Server, Version ")) << renewed.substr(0, 200);
    EXPECT_EQ(Occurrences(renewed, "  >>Parameterliste:\r\n"), 1u) << "one whole header";
    EXPECT_TRUE(renewed.ends_with(Trailer(logName))) << "the stop's trailer";
    EXPECT_EQ(Occurrences(renewed, "  >>Naechste Protokolldatei = "), 1u);
    std::vector<int> numbers = NumberedLines(renewed);
    ASSERT_FALSE(numbers.empty()) << "no line reached the name opened anew";
    const int first = numbers.front();
    EXPECT_GE(first, 100) << "lines written before the move are in the new file";
    EXPECT_LE(first, sentByTheMove + kLinesInFlight) << "lines after the move went where nobody can read them";
    std::vector<int> tail(static_cast<std::size_t>(lines - first));
    std::iota(tail.begin(), tail.end(), first);
    EXPECT_EQ(numbers, tail) << "from the first line in it, every line once and in order";

    if (move.oldPlace != nullptr) {
        // Nothing lost: each line is in exactly one of the two files.
        const std::string old = ReadFile(directory / move.oldPlace);
        EXPECT_TRUE(old.ends_with(Trailer(logName))) << "the old file names the name it goes on in";
        std::vector<int> head(static_cast<std::size_t>(first));
        std::iota(head.begin(), head.end(), 0);
        EXPECT_EQ(NumberedLines(old), head);
    }
}

INSTANTIATE_TEST_SUITE_P(Moves, FileMovedAwayTest,
                         ::testing::Combine(::testing::ValuesIn(MoveCases),
                                            ::testing::Values(Transport::Udp, Transport::Tcp)),
                         [](const ::testing::TestParamInfo<std::tuple<MoveCase, Transport>>& info) {
                             std::string name = std::get<0>(info.param).what;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name + (std::get<1>(info.param) == Transport::Tcp ? "_TCP" : "_UDP");
                         });

// ---- the file held by a second receiver ----------------------------------

// A second receiver with the same protocol file cannot open it: the error
// report with code 32 and exit code 1, and the first receiver's file is
// untouched by it and goes on.
TEST(FileHeldBySecondReceiver, SecondOneEndsWithErrorReport32) {
    TempDir directory;
    const std::string logName = directory / "geteilt.log";
    Receiver first({"-p", "0", "-f", logName}, directory.Path());
    std::uint16_t port = first.Started();
    ASSERT_NE(port, 0);
    const std::string before = ReadFile(logName);

    Finished second = RunToEnd({"-p", "0", "-f", logName}, directory.Path());
    EXPECT_EQ(second.exit, ExitResult::Code(1));
    std::regex report("Exception EInOutError in Modul " + ProgramFileName() +
                      " bei [0-9A-F]{8}\\.\nE/A-Fehler 32\\.\r\n$");
    EXPECT_TRUE(std::regex_search(second.output, report)) << second.output;
    EXPECT_EQ(second.output.find("gestartet!"), std::string::npos) << "the second one started: " << second.output;
    EXPECT_EQ(ReadFile(logName), before) << "the second receiver wrote into the file";

    UdpSender sender(port);
    sender.Send("weiter");
    const std::string line = MessageLine(sender.LocalPort(), "weiter");
    ASSERT_TRUE(WaitForFileText(logName, line));
    EXPECT_EQ(first.Stop(), ExitResult::Code(99));
    EXPECT_EQ(ReadFile(logName), before + line + Trailer(logName));
}

// ---- a broken console pipe in TCP mode -----------------------------------

// The console's reader goes away after the start message (as `| head` does).
// The file is the operator's record: a burst of 100 lines on one connection
// reaches it whole, the connection stays open for more, and standard error
// tells of the broken console once, however many writes fail.
TEST(BrokenConsolePipe, TcpConnectionsGoOnAndTheFailureIsToldOnce) {
    TempDir directory;
    const std::string logName = directory / "pipe.log";
    const std::filesystem::path errors = directory.Path() / "stderr.txt";
    Receiver receiver({"-TCP", "-p", "0", "-f", logName}, directory.Path(),
                      [&](ChildOptions& options) { options.errorFile = errors.string(); });
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    receiver.Process().CloseOutputReader();

    std::string lines;
    TcpConnection connection = TcpConnection::Connect(port);
    std::string burst;
    for (int n = 0; n < 100; ++n) {
        std::string text = "Zeile " + std::to_string(n) + " der Salve";
        burst += text + "\r\n";
        lines += MessageLine(connection.LocalPort(), text);
    }
    connection.SendAll(burst);
    ASSERT_TRUE(WaitForFileText(logName, lines));
    for (int n = 0; n < 3; ++n) {
        std::string text = "danach " + std::to_string(n);
        connection.SendAll(text + "\r\n");
        lines += MessageLine(connection.LocalPort(), text);
        ASSERT_TRUE(WaitForFileText(logName, lines)) << "the connection ended with the console";
    }
    char byte;
    EXPECT_EQ(connection.Receive(&byte, 1, std::chrono::milliseconds(200)), std::nullopt)
        << "the receiver ended the connection";
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    std::string content = ReadFile(logName);
    EXPECT_TRUE(SameBytes(content.substr(content.find("<<")), lines + Trailer(logName)));
    if (!UnderWine()) {
        EXPECT_EQ(ReadFile(errors.string()), "Konsolenausgabe fehlgeschlagen: E/A-Fehler 109.\r\n");
    }
}

// ---- a console that takes nothing -----------------------------------------

// A stop ends the receiver with 99 within a few seconds while its console
// takes nothing: a console FIFO that is not read while -i trace lines and
// message lines wait for it. The file gets its trailer all the same. (A
// protocol file cannot stall a stop any more: only a regular file is
// opened as one.)
TEST(StalledConsoleAtTheStop, StillEndsWith99WithinSecondsAndTheTrailer) {
    if (UnderWine()) GTEST_SKIP() << "FIFOs are POSIX files";
    TempDir directory;
    Fifo fifo((directory.Path() / "console").string());
    ASSERT_TRUE(fifo.Made());
    const std::string logName = directory / "stalled.log";
    ASSERT_TRUE(fifo.OpenReader());
    ChildOptions options = ReceiverOptions({"-i", "-p", "0", "-f", logName}, directory.Path());
    options.output = ChildOptions::Output::File;
    options.outputFile = fifo.Path();
    ChildProcess running(options);
    std::string console;
    std::uint16_t port = PortFromConsole(fifo, console);
    ASSERT_NE(port, 0) << console;
    // Far more than a pipe holds (64 KiB): the console's writer waits.
    UdpSender sender(port);
    const std::string text(200, 'w');
    for (int n = 0; n < 2000; ++n) sender.Send(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(running.Running());

    auto stopAt = std::chrono::steady_clock::now();
    running.Signal(ControlSignal::Terminate);
    EXPECT_EQ(running.WaitForExit(kWait), ExitResult::Code(99));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopAt);
    EXPECT_LT(took, std::chrono::seconds(5)) << "the stop took " << took.count() << " ms";
    std::string content = ReadFile(logName);
    EXPECT_TRUE(content.ends_with(Trailer(logName))) << content.substr(content.size() - 200);
}

// ---- standard output that fails -------------------------------------------

struct FailingOutputCase {
    const char* name;
    ChildOptions::Output output;
    const char* file;  // for Output::File
};
void PrintTo(const FailingOutputCase& value, std::ostream* out) { *out << value.name; }

class FailingOutputTest : public ::testing::TestWithParam<FailingOutputCase> {};

// A standard output that takes nothing at start: the error report that
// cannot go there goes to standard error, and the exit code is 1.
TEST_P(FailingOutputTest, ErrorReportGoesToStandardError) {
    if (UnderWine()) GTEST_SKIP() << "Wine writes its own messages to standard error";
    TempDir directory;
    const std::filesystem::path errors = directory.Path() / "stderr.txt";
    Finished run = RunToEnd({"-p", "0"}, directory.Path(), [&](ChildOptions& options) {
        options.output = GetParam().output;
        options.outputFile = GetParam().file;
        options.errorFile = errors.string();
    });
    EXPECT_EQ(run.exit, ExitResult::Code(1));
    std::regex report("^Exception EInOutError in Modul " + ProgramFileName() + " bei 00000003\\.\n[^\r\n]+\\.\r\n$");
    std::string told = ReadFile(errors.string());
    EXPECT_TRUE(std::regex_search(told, report)) << told;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FailingOutputTest,
    ::testing::Values(FailingOutputCase{"Closed", ChildOptions::Output::Closed, ""},
                      FailingOutputCase{"DevFull", ChildOptions::Output::File, "/dev/full"}),
    [](const auto& info) { return std::string(info.param.name); });

// The console's pipe closes while the start-up still writes to it, after
// the protocol file is open: with -i every header line gives a trace line,
// and with thousands of arguments those fill the pipe, so the start-up
// waits for its reader. The test's reads while it looks for the file's
// name take whatever has come by then, so the trace text is 1.3 MB: at
// 130 KB, on a busy machine, the start-up once ended before the reader
// went, and nothing was left to write. Once the reader has gone the trace line fails, the
// error report goes to standard error, and the file ends with its trailer.
TEST(BrokenConsolePipe, DuringTheStartUpLeavesTheTrailerAndTheReport) {
    if (UnderWine()) GTEST_SKIP() << "FIFOs are POSIX files";
    TempDir directory;
    Fifo console((directory.Path() / "console").string());
    ASSERT_TRUE(console.Made());
    ASSERT_TRUE(console.OpenReader());
    const std::string logName = directory / "start.log";
    const std::filesystem::path errors = directory.Path() / "stderr.txt";
    std::vector<std::string> arguments = {"-i", "-p", "0", "-f", logName};
    arguments.insert(arguments.end(), 30000, "x");  // 30000 header lines: far more trace text than a pipe holds
    ChildOptions options = ReceiverOptions(arguments, directory.Path());
    options.output = ChildOptions::Output::File;
    options.outputFile = console.Path();
    options.errorFile = errors.string();
    ChildProcess receiver(options);
    // The start-up waits in the header's trace lines.
    std::string shown;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (shown.find(">>FOpenLogFile.LogFileName:") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        shown += console.ReadAvailable();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(receiver.Running());
    console.CloseReader();
    EXPECT_EQ(receiver.WaitForExit(kWait), ExitResult::Code(1));
    EXPECT_TRUE(ReadFile(logName).ends_with(Trailer(logName)));
    std::regex report("^Exception EInOutError in Modul " + ProgramFileName() + " bei 0000000A\\.\nE/A-Fehler 109\\.\r\n$");
    std::string told = ReadFile(errors.string());
    EXPECT_TRUE(std::regex_search(told, report)) << told;
}

// ---- a file size limit ----------------------------------------------------

// Under a file size limit (ulimit -f) the write that crosses it is a full
// disk like any other: the receiver lives on, the cut line is taken back,
// and the stop ends with 99.
TEST(FileSizeLimit, IsAFullDiskForTheProtocolFile) {
    if (UnderWine()) GTEST_SKIP() << "a file size limit is a POSIX resource limit";
    TempDir directory;
    const std::string logName = directory / "limit.log";
    Receiver receiver({"-p", "0", "-f", logName}, directory.Path(),
                      [&](ChildOptions& options) { options.fileSizeLimit = 4096; });
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    UdpSender sender(port);
    std::string lines;
    for (int n = 0; n < 60; ++n) {
        std::string text = "Zeile " + std::to_string(100 + n) + " " + std::string(80, 'l');
        sender.Send(text);
        lines += MessageLine(sender.LocalPort(), text);
    }
    ASSERT_TRUE(receiver.WaitForMessage(lines.substr(lines.size() - 120)));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    std::string content = ReadFile(logName);
    std::size_t first = content.find("<<");
    ASSERT_NE(first, std::string::npos);
    std::string_view rest = std::string_view(content).substr(first);
    if (rest.ends_with(Trailer(logName))) rest.remove_suffix(Trailer(logName).size());
    EXPECT_TRUE(std::string_view(lines).starts_with(rest) && rest.size() < lines.size() &&
                (rest.empty() || rest.ends_with("\r\n")))
        << "not whole lines in order: \"" << rest.substr(rest.size() > 200 ? rest.size() - 200 : 0) << "\"";
}

// The console on a regular file that runs full: the cut console line is
// taken back, so every line the console file holds is whole and the next
// does not glue onto a cut one; standard error tells of the failure once.
TEST(FileSizeLimit, ConsoleOnAFullFileKeepsWholeLines) {
    if (UnderWine()) GTEST_SKIP() << "a file size limit is a POSIX resource limit";
    TempDir directory;
    const std::filesystem::path consoleFile = directory.Path() / "console.txt";
    const std::filesystem::path errors = directory.Path() / "stderr.txt";
    ChildOptions options = ReceiverOptions({"-p", "0"}, directory.Path());
    options.output = ChildOptions::Output::File;
    options.outputFile = consoleFile.string();
    options.errorFile = errors.string();
    options.fileSizeLimit = 2048;
    ChildProcess process(options);
    std::string console;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    std::size_t lead = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline) {
        console = ReadFile(consoleFile.string());
        lead = console.find("an Port ");
        if (lead != std::string::npos && console.find("gestartet!\r\n\r\n", lead) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(lead, std::string::npos) << console;
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(console.substr(lead + 8)));
    const std::size_t banner = console.size();

    UdpSender sender(port);
    std::vector<std::string> lines;
    for (int n = 0; n < 40; ++n) {
        // One datagram after the other, so each is a group of its own.
        std::string text = "Zeile " + std::to_string(100 + n) + " " + std::string(60 + n % 7, 'k');
        sender.Send(text);
        lines.push_back(MessageLine(sender.LocalPort(), text));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(WaitForFileText(errors.string(), "Konsolenausgabe fehlgeschlagen: Zu wenig Speicherplatz.\r\n"));
    process.Signal(ControlSignal::Interrupt);
    EXPECT_EQ(process.WaitForExit(kWait), ExitResult::Code(99));
    // Once a line did not fit, a later and shorter one may still fit whole
    // (where the limit falls depends on the banner's length): what the file
    // holds is some of the lines, each whole, in order, and not all of them.
    std::string rest = ReadFile(consoleFile.string()).substr(banner);
    std::string_view unread = rest;
    std::size_t next = 0, held = 0;
    while (!unread.empty() && next < lines.size()) {
        if (unread.starts_with(lines[next])) {
            unread.remove_prefix(lines[next].size());
            ++held;
        }
        ++next;
    }
    EXPECT_TRUE(unread.empty() && held < lines.size())
        << "not whole lines in order: \"" << rest.substr(rest.size() > 200 ? rest.size() - 200 : 0) << "\"";
    EXPECT_EQ(ReadFile(errors.string()), "Konsolenausgabe fehlgeschlagen: Zu wenig Speicherplatz.\r\n");
}

// ---- few descriptors ------------------------------------------------------

struct DescriptorCase {
    const char* name;
    long long soft;
    long long hard;
    bool refusals;  // whether some of the connections must be refused
};
void PrintTo(const DescriptorCase& value, std::ostream* out) { *out << value.name; }

class DescriptorLimitTest : public ::testing::TestWithParam<DescriptorCase> {};

// 100 connections at once under a low limit of open files. The receiver
// raises its soft limit to the hard one; where that is still too few, each
// connection beyond is refused at once (its sender sees the end) and the
// operator told, never left waiting unserved, and once connections close
// new ones are served.
TEST_P(DescriptorLimitTest, EveryConnectionIsServedOrRefused) {
    if (UnderWine()) GTEST_SKIP() << "a limit of open files is a POSIX resource limit";
    constexpr int kConnections = 100;
    const DescriptorCase& limit = GetParam();
    if (limit.refusals && !MemoryMeansTheReceiver()) {
        // Seen under AddressSanitizer + UndefinedBehaviorSanitizer: with no
        // descriptor left, a vptr check on an exception fails and ends the
        // receiver. Not seen in the plain build; left for a closer look.
        GTEST_SKIP() << "the sanitizers' runtime fails without descriptors of its own";
    }
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0"}, directory.Path(), [&](ChildOptions& options) {
        options.openFilesSoft = limit.soft;
        options.openFilesHard = limit.hard;
    });
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    // Empty where the receiver's reset met the connect itself.
    std::vector<std::optional<TcpConnection>> connections(kConnections);
    std::vector<std::string> lines(kConnections);
    std::vector<bool> settled(kConnections, false), refused(kConnections, false);
    for (int c = 0; c < kConnections; ++c) {
        try {
            connections[c].emplace(TcpConnection::Connect(port));
        } catch (const ClientSocketError&) {
            settled[c] = refused[c] = true;
            continue;
        }
        std::string text = "Verbindung " + std::to_string(c);
        lines[c] = MessageLine(connections[c]->LocalPort(), text);
        try {
            connections[c]->SendAll(text + "\r\n");
        } catch (const ClientSocketError&) {
            // refused before the line went out; the end shows below
        }
    }
    auto deadline = std::chrono::steady_clock::now() + kWait;
    int open = static_cast<int>(std::count(settled.begin(), settled.end(), false));
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        std::string messages = receiver.Messages();
        for (int c = 0; c < kConnections; ++c) {
            if (settled[c]) continue;
            if (messages.find(lines[c]) != std::string::npos) {
                settled[c] = true;
            } else {
                char byte;
                try {
                    settled[c] = refused[c] = connections[c]->Receive(&byte, 1, std::chrono::milliseconds(0)) ==
                                              std::optional<std::size_t>(0);
                } catch (const ClientSocketError&) {
                    settled[c] = refused[c] = true;
                }
            }
            if (settled[c]) --open;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int refusedCount = static_cast<int>(std::count(refused.begin(), refused.end(), true));
    std::cout << "[  figures ] soft " << limit.soft << ", hard " << limit.hard << ": "
              << kConnections - refusedCount - open << " served, " << refusedCount << " refused, " << open
              << " left waiting\n";
    EXPECT_EQ(open, 0) << "connections neither served nor refused";
    EXPECT_EQ(refusedCount > 0, limit.refusals);
    // The operator hears of every refusal, and of its cause.
    if (limit.refusals) {
        EXPECT_TRUE(TellsOfRefusalsFor(receiver, "keine Deskriptoren frei", refusedCount));
    } else {
        EXPECT_EQ(receiver.Output().find("abgewiesen"), std::string::npos) << receiver.Output();
    }

    for (auto& connection : connections) connection.reset();
    // Once the closed connections' threads have ended, their descriptors are
    // free again: each new connection is served, the first one too.
    if (ThreadsMeanTheReceiver()) {
        auto ended = ThreadsFallTo(receiver.Process().Pid(), IdleThreads());
        ASSERT_TRUE(ended) << ended.message();
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    for (int n = 0; n < 3; ++n) {
        TcpConnection connection = TcpConnection::Connect(port);
        const std::string text = "danach " + std::to_string(n);
        const std::string line = MessageLine(connection.LocalPort(), text);
        try {
            connection.SendAll(text + "\r\n");
        } catch (const ClientSocketError& error) {
            ADD_FAILURE() << "refused after the others closed: " << error.what();
        }
        EXPECT_TRUE(receiver.WaitForMessage(line)) << "not served after the others closed: " << text;
    }
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

INSTANTIATE_TEST_SUITE_P(Limits, DescriptorLimitTest,
                         ::testing::Values(DescriptorCase{"SoftLimitRaisedToTheHardOne", 64, 1024, false},
                                           DescriptorCase{"HardLimitTooLow", 64, 64, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
