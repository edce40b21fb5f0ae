// TCP message lines: CR LF ends a line wherever the network cuts the
// stream; a closing peer's last text; a reset; many connections at once.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/Receiver.h"
#include "tests/support/ClientSockets.h"

namespace e2e {
namespace {

using platform::testing::TcpConnection;

// One step of a sender: bytes to send, a pause that makes the next send a
// segment (and a network read) of its own, or the end of the connection.
struct Step {
    enum Kind { Send, Pause, Close, Reset } kind;
    std::string bytes;
};
Step Send(std::string bytes) { return {Step::Send, std::move(bytes)}; }
const Step kPause{Step::Pause, {}};
const Step kClose{Step::Close, {}};
const Step kReset{Step::Reset, {}};

struct StreamCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;  // the message texts printed, in order
};
void PrintTo(const StreamCase& value, std::ostream* out) { *out << value.name; }

class TcpStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(TcpStreamTest, PrintsTheLinesOfTheStream) {
    TempDir directory;
    Receiver receiver({"-TCP", "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    TcpConnection connection = TcpConnection::Connect(port);
    const std::uint16_t from = connection.LocalPort();
    for (const Step& step : GetParam().steps) {
        switch (step.kind) {
            case Step::Send: connection.SendAll(step.bytes); break;
            case Step::Pause: std::this_thread::sleep_for(50ms); break;
            case Step::Close: connection.Close(); break;
            case Step::Reset: connection.CloseWithReset(); break;
        }
    }
    std::string expected;
    for (const auto& line : GetParam().lines) expected += MessageLine(from, line);

    if (!expected.empty()) {
        ASSERT_TRUE(receiver.WaitForMessage(expected));
    }
    // A second connection's line, sent after this one is done, shows the
    // listener going on; whatever the first connection still had to say
    // has had its chance by the time the stop ends the process.
    TcpConnection after = TcpConnection::Connect(port);
    after.SendAll("danach\r\n");
    std::string afterLine = MessageLine(after.LocalPort(), "danach");
    ASSERT_TRUE(receiver.WaitForMessage(afterLine));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));

    std::string withoutAfter = receiver.Messages();
    withoutAfter.erase(withoutAfter.find(afterLine), afterLine.size());
    EXPECT_TRUE(SameBytes(withoutAfter, expected));
}

std::string LongLine() {
    std::string line(100000, '\0');
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
    return line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TcpStreamTest,
    ::testing::Values(
        StreamCase{"OneLine", {Send("abc\r\n")}, {"abc"}},
        StreamCase{"TwoLinesInOneSend", {Send("one\r\ntwo\r\n")}, {"one", "two"}},
        StreamCase{"CrLfSplitBetweenSends", {Send("abc\r"), kPause, Send("\ndef\r\n")}, {"abc", "def"}},
        StreamCase{"LineInPieces", {Send("ab"), kPause, Send("c"), kPause, Send("d\r\ne")}, {"abcd"}},
        // CR or LF alone stays in the text; only CR LF ends a line
        StreamCase{"LoneCrAndLfStayInText", {Send("a\nb\rc\n\r\r\n")}, {"a\nb\rc\n\r"}},
        StreamCase{"LfOnlyLinesWaitForCrLf", {Send("x\n"), kPause, Send("y\n"), kPause, Send("\r\n")}, {"x\ny\n"}},
        StreamCase{"BytesUntouched", {Send(std::string("\0\x80\xff\t|>>", 7) + "\r\n")},
                   {std::string("\0\x80\xff\t|>>", 7)}},
        StreamCase{"EmptyLine", {Send("\r\n\r\n")}, {"", ""}},
        StreamCase{"LongLine", {Send(LongLine() + "\r\n")}, {LongLine()}},
        // an orderly close: the sender meant its last text, which is printed
        StreamCase{"TextThenClose", {Send("eins\r\nletzte"), kPause, kClose}, {"eins", "letzte"}},
        StreamCase{"CrThenClose", {Send("text\r"), kClose}, {"text\r"}},
        StreamCase{"LineThenClose", {Send("eins\r\n"), kClose}, {"eins"}},
        // a reset drops what came after the last CR LF
        StreamCase{"TextThenReset", {Send("eins\r\nverloren"), kPause, kReset}, {"eins"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Many connections at once: every line whole, none lost, none twice, in
// order per connection, on the console and in the protocol file alike.
TEST(TcpConnections, ManySendersAtOnceKeepEveryLineWholeAndInOrder) {
    constexpr int kConnections = 8;
    constexpr int kLines = 2000;
    TempDir directory;
    std::string logName = directory / "tcp.log";
    Receiver receiver({"-TCP", "-p", "0", "-f", logName}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    auto text = [](int connection, int line) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "c%d l%05d %.*s", connection, line, 20 + line % 40,
                      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        return std::string(buffer);
    };
    std::vector<TcpConnection> connections;
    std::map<std::uint16_t, int> connectionOfPort;
    for (int c = 0; c < kConnections; ++c) {
        connections.push_back(TcpConnection::Connect(port));
        connectionOfPort[connections.back().LocalPort()] = c;
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int c = 0; c < kConnections; ++c) {
        senders.emplace_back([&, c] {
            try {
                // Several lines per send, cut at odd places, so that lines
                // also straddle the network reads.
                std::string bytes;
                for (int l = 0; l < kLines; ++l) bytes += text(c, l) + "\r\n";
                for (std::size_t at = 0; at < bytes.size(); at += 1000 + c * 37) {
                    connections[c].SendAll(std::string_view(bytes).substr(at, 1000 + c * 37));
                }
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    for (auto& sender : senders) sender.join();
    ASSERT_EQ(failures, 0);
    for (int c = 0; c < kConnections; ++c) {
        ASSERT_TRUE(receiver.WaitForMessage(">> |" + text(c, kLines - 1) + "\r\n"));
        ASSERT_TRUE(WaitForFileText(logName, ">> |" + text(c, kLines - 1) + "\r\n"));
    }
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));

    auto check = [&](const std::vector<std::string>& lines, const char* where) {
        SCOPED_TRACE(where);
        std::vector<int> next(kConnections, 0);
        int bad = 0;
        for (const std::string& line : lines) {
            constexpr std::string_view lead = "<<127.0.0.1:";
            std::size_t digits = line.rfind(lead, 0) == 0 ? line.find_first_not_of("0123456789", lead.size()) : 0;
            if (digits == std::string::npos || digits - lead.size() > 5) digits = 0;
            auto owner = digits > lead.size() ? connectionOfPort.find(static_cast<std::uint16_t>(
                                                    std::stoul(line.substr(lead.size(), digits - lead.size()))))
                                              : connectionOfPort.end();
            if (owner == connectionOfPort.end() || next[owner->second] >= kLines ||
                line + "\r\n" != MessageLine(owner->first, text(owner->second, next[owner->second]))) {
                if (++bad <= 5) ADD_FAILURE() << "unexpected line \"" << line << "\"";
                continue;
            }
            ++next[owner->second];
        }
        EXPECT_EQ(bad, 0);
        for (int c = 0; c < kConnections; ++c) EXPECT_EQ(next[c], kLines) << "connection " << c;
    };
    check(CrLfLines(receiver.Messages()), "console");

    std::vector<std::string> file = CrLfLines(ReadFile(logName));
    // The header (9 + n lines with n = 5 arguments) before the lines, the
    // trailer after them.
    ASSERT_GE(file.size(), 14u + 2u);
    EXPECT_EQ(file[file.size() - 1], "  >>Naechste Protokolldatei = " + logName);
    EXPECT_EQ(file[file.size() - 2], "");
    check(std::vector<std::string>(file.begin() + 14, file.end() - 2), "protocol file");
}

}  // namespace
}  // namespace e2e
