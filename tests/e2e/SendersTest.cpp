// Real senders an operator points at the receiver, set up as the examples
// in contrib/examples show: every message they send is a line of its own,
// on the console and in the protocol file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/Receiver.h"

namespace e2e {
namespace {


const std::filesystem::path kExamples = QDSYSLOG_EXAMPLES_DIR;
const std::string kLogger = "/usr/bin/logger";
const std::string kPython = "/usr/bin/python3";
const std::string kSocat = "/usr/bin/socat";
const std::string kRsyslogd = "/usr/sbin/rsyslogd";

// A regular expression that matches `text` and nothing else.
std::string Literally(std::string_view text) {
    std::string pattern;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            pattern += escaped;
            continue;
        }
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The start of every message line; the sender's port is its own choice.
const std::string kLineLead = "<<127\\.0\\.0\\.1:[0-9]+>> \\|";

// Waits until the console holds `count` CR LF from `from` on.
bool WaitForLines(Receiver& receiver, std::size_t from, std::size_t count) {
    auto enough = [&](std::string_view output) {
        std::size_t found = 0;
        for (std::size_t at = from; found < count && (at = output.find("\r\n", at)) != std::string_view::npos;
             at += 2) {
            ++found;
        }
        return found >= count;
    };
    if (receiver.Process().WaitForOutput(enough, kWait)) return true;
    ADD_FAILURE() << "fewer than " << count << " message lines arrived: \"" << receiver.Messages() << "\"";
    return false;
}

// One run of a sender program with a message or two.
struct SenderCase {
    const char* name;
    bool tcp;
    std::string sender;  // the program that sends; the case is skipped without it
    std::string program;  // what is started: the sender, or a shell feeding it
    std::vector<std::string> arguments;  // "{port}" is the receiver's, "{examples}" contrib/examples
    std::vector<std::string> lines;  // every message text printed, in order, as a regular expression
    std::string framing = {};  // the receiver's -framing; none when empty
};
void PrintTo(const SenderCase& value, std::ostream* out) { *out << value.name; }

class RealSenderPrograms : public ::testing::TestWithParam<SenderCase> {};

TEST_P(RealSenderPrograms, EveryMessageIsOneLine) {
    const SenderCase& sender = GetParam();
    if (!Installed(sender.sender)) GTEST_SKIP() << sender.sender << " is not installed";
    TempDir directory;
    const std::string logName = directory / "x.log";
    std::vector<std::string> arguments = {"-p", "0", "-f", logName};
    if (sender.tcp) arguments.insert(arguments.begin(), "-TCP");
    if (!sender.framing.empty()) arguments.insert(arguments.end(), {"-framing", sender.framing});
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    const std::size_t messagesFrom = receiver.Output().size();

    std::vector<std::string> senderArguments = sender.arguments;
    for (auto& argument : senderArguments) {
        for (auto [name, value] : {std::pair<std::string, std::string>{"{port}", std::to_string(port)},
                                   {"{examples}", kExamples.string()}}) {
            for (std::size_t at; (at = argument.find(name)) != std::string::npos;) {
                argument.replace(at, name.size(), value);
            }
        }
    }
    ASSERT_TRUE(Ran(sender.program, senderArguments));
    ASSERT_TRUE(WaitForLines(receiver, messagesFrom, sender.lines.size()));
    // The file line follows the console line; a stop in between would
    // rightly keep it out of the file.
    ASSERT_TRUE(WaitForFileText(logName, CrLfLines(receiver.Messages()).back() + "\r\n"));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));

    std::vector<std::string> lines = CrLfLines(receiver.Messages());
    ASSERT_EQ(lines.size(), sender.lines.size()) << receiver.Messages();
    const std::string file = ReadFile(logName);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(kLineLead + sender.lines[i])))
            << "\"" << lines[i] << "\" does not match " << sender.lines[i];
        EXPECT_NE(file.find(lines[i] + "\r\n"), std::string::npos) << "not in the protocol file: " << lines[i];
    }
}

// logger's RFC 5424 form up to the text.
const std::string kLogger5424 = "<13>1 \\S+ \\S+ \\S+ - - \\[timeQuality[^\\]]*\\] ";

// SysLogHandler as it comes, appending its NUL byte.
const char* const kDefaultSysLogHandler =
    "import logging, logging.handlers, sys\n"
    "log = logging.getLogger()\n"
    "log.addHandler(logging.handlers.SysLogHandler(('127.0.0.1', int(sys.argv[1]))))\n"
    "log.warning(sys.argv[2])\n";

INSTANTIATE_TEST_SUITE_P(
    Table, RealSenderPrograms,
    ::testing::Values(
        // as the README shows it; without --rfc3164 logger sends RFC 5424
        SenderCase{"Logger", false, kLogger, kLogger,
                   {"-d", "-n", "127.0.0.1", "-P", "{port}", "Gr\xc3\xbc\xc3\x9f" "e von logger"},
                   {"<13>1 \\S+ \\S+ \\S+ - - \\[timeQuality[^\\]]*\\] " +
                    Literally("Gr\xc3\xbc\xc3\x9f" "e von logger")}},
        SenderCase{"PythonSysLogHandler", false, kPython, kPython,
                   {"{examples}/python-sender.py", "--port", "{port}", "Gr\xc3\xbc\xc3\x9f" "e aus Python"},
                   {Literally("<14>Gr\xc3\xbc\xc3\x9f" "e aus Python")}},
        // what python-sender.py avoids: the NUL is printed like any byte
        SenderCase{"PythonSysLogHandlerWithItsNul", false, kPython, kPython,
                   {"-c", kDefaultSysLogHandler, "{port}", "mit NUL"},
                   {Literally(std::string("<12>mit NUL\0", 12))}},
        SenderCase{"SocatWithCrLf", true, kSocat, "/bin/sh",
                   {"-c", "printf 'eins\\nzwei\\n' | socat - TCP:127.0.0.1:{port},crlf"},
                   {"eins", "zwei"}},
        // A LF alone ends no message: both lines are one message, printed
        // when socat closes the connection at the end of its input.
        SenderCase{"SocatWithLfOnly", true, kSocat, "/bin/sh",
                   {"-c", "printf 'eins\\nzwei\\n' | socat - TCP:127.0.0.1:{port}"},
                   {Literally("eins\nzwei\n")}},
        // the TCP senders in the README's table of framings, each message
        // its own line in the framing named there and under auto
        SenderCase{"SocatWithLfOnlyUnderLf", true, kSocat, "/bin/sh",
                   {"-c", "printf 'eins\\nzwei\\n' | socat - TCP:127.0.0.1:{port}"}, {"eins", "zwei"}, "lf"},
        SenderCase{"SocatWithCrLfUnderLf", true, kSocat, "/bin/sh",
                   {"-c", "printf 'eins\\nzwei\\n' | socat - TCP:127.0.0.1:{port},crlf"}, {"eins", "zwei"}, "lf"},
        SenderCase{"SocatWithCrLfUnderAuto", true, kSocat, "/bin/sh",
                   {"-c", "printf 'eins\\nzwei\\n' | socat - TCP:127.0.0.1:{port},crlf"}, {"eins", "zwei"}, "auto"},
        SenderCase{"LoggerTcp", true, kLogger, "/bin/sh",
                   {"-c", "printf 'eins\\nzwei\\n' | logger -T -n 127.0.0.1 -P {port}"},
                   {kLogger5424 + "eins", kLogger5424 + "zwei"}, "lf"},
        SenderCase{"LoggerTcpUnderAuto", true, kLogger, "/bin/sh",
                   {"-c", "printf 'eins\\nzwei\\n' | logger -T -n 127.0.0.1 -P {port}"},
                   {kLogger5424 + "eins", kLogger5424 + "zwei"}, "auto"},
        SenderCase{"LoggerTcpOctetCount", true, kLogger, "/bin/sh",
                   {"-c", "printf 'eins\\nzwei\\n' | logger -T --octet-count -n 127.0.0.1 -P {port}"},
                   {kLogger5424 + "eins", kLogger5424 + "zwei"}, "octet"},
        SenderCase{"LoggerTcpOctetCountUnderAuto", true, kLogger, "/bin/sh",
                   {"-c", "printf 'eins\\nzwei\\n' | logger -T --octet-count -n 127.0.0.1 -P {port}"},
                   {kLogger5424 + "eins", kLogger5424 + "zwei"}, "auto"},
        SenderCase{"PythonSysLogHandlerTcp", true, kPython, kPython,
                   {"{examples}/python-sender.py", "--tcp", "--port", "{port}", "eins", "zwei"},
                   {"<14>eins", "<14>zwei"}, "nul"},
        SenderCase{"PythonSysLogHandlerTcpUnderAuto", true, kPython, kPython,
                   {"{examples}/python-sender.py", "--tcp", "--port", "{port}", "eins", "zwei"},
                   {"<14>eins", "<14>zwei"}, "auto"}),
    [](const auto& info) { return std::string(info.param.name); });

// rsyslogd forwarding with an example of contrib/examples.
struct ForwardCase {
    const char* name;
    const char* example;
    bool tcp;
    const char* framing = nullptr;  // the receiver's -framing, if any
};
void PrintTo(const ForwardCase& value, std::ostream* out) { *out << value.name; }

class RealSenderRsyslog : public ::testing::TestWithParam<ForwardCase> {};

// rsyslogd in the foreground, fed by logger, forwards with the example as
// an operator installs it: its own start message and each message fed to
// it arrive as lines of their own, in rsyslog's traditional forwarding form.
TEST_P(RealSenderRsyslog, ForwardsEveryMessageAsOneLine) {
    for (const std::string& program : {kRsyslogd, kLogger}) {
        if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
    }
    TempDir directory;
    const std::string logName = directory / "forwarded.log";
    std::vector<std::string> arguments = {"-p", "0", "-f", logName};
    if (GetParam().tcp) arguments.insert(arguments.begin(), "-TCP");
    if (GetParam().framing != nullptr) arguments.insert(arguments.end(), {"-framing", GetParam().framing});
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    std::string forwarding = ReadFile((kExamples / GetParam().example).string());
    const std::string examplePort = "port=\"514\"";
    std::size_t at = forwarding.find(examplePort);
    ASSERT_NE(at, std::string::npos) << GetParam().example << " has no " << examplePort;
    forwarding.replace(at, examplePort.size(), "port=\"" + std::to_string(port) + "\"");

    std::uint16_t input = 0;
    ChildOptions options;
    ASSERT_TRUE(RsyslogdForwarding(directory.Path(), forwarding, input, options));
    ChildProcess rsyslogd(options);
    // rsyslogd says it has started once its input listens.
    ASSERT_TRUE(receiver.WaitForMessage("] start\r\n")) << "rsyslogd forwarded no line";
    const std::vector<std::string> texts = {"eins \xc3\xbc" "ber rsyslog", "zwei"};
    for (const auto& text : texts) {
        ASSERT_TRUE(Ran(kLogger, {"-d", "-n", "127.0.0.1", "-P", std::to_string(input), "-t", "e2e", text}));
        ASSERT_TRUE(receiver.WaitForMessage(" e2e " + text + "\r\n"));
        ASSERT_TRUE(WaitForFileText(logName, " e2e " + text + "\r\n"));
    }
    rsyslogd.Signal(ControlSignal::Terminate);
    EXPECT_EQ(rsyslogd.WaitForExit(kWait), ExitResult::Code(0));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));

    // "." takes no LF: over TCP a message that did not end at CR LF would
    // leave one in the line.
    const std::string stamp = "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} \\S+ ";
    std::vector<std::string> lines = CrLfLines(receiver.Messages());
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, std::regex(kLineLead + "<[0-9]+>" + stamp + ".*"))) << line;
    }
    const std::string file = ReadFile(logName);
    for (const auto& text : texts) {
        std::regex fed(kLineLead + "<13>" + stamp + "e2e " + Literally(text));
        auto isFed = [&](const std::string& line) { return std::regex_match(line, fed); };
        auto found = std::find_if(lines.begin(), lines.end(), isFed);
        ASSERT_NE(found, lines.end()) << "\"" << text << "\" is no line of its own: " << receiver.Messages();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isFed), 1) << receiver.Messages();
        EXPECT_NE(file.find(*found + "\r\n"), std::string::npos) << "not in the protocol file: " << *found;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, RealSenderRsyslog,
                         ::testing::Values(ForwardCase{"Udp", "rsyslog-forward.conf", false},
                                           ForwardCase{"TcpWithCrLf", "rsyslog-forward-tcp.conf", true},
                                           // rsyslog's own TCP framings: LF, and octet counting
                                           ForwardCase{"TcpLf", "rsyslog-forward-tcp-lf.conf", true, "lf"},
                                           ForwardCase{"TcpLfUnderAuto", "rsyslog-forward-tcp-lf.conf", true, "auto"},
                                           ForwardCase{"TcpOctetCounted", "rsyslog-forward-tcp-octet.conf", true,
                                                       "octet"},
                                           ForwardCase{"TcpOctetCountedUnderAuto", "rsyslog-forward-tcp-octet.conf",
                                                       true, "auto"},
                                           ForwardCase{"TcpWithCrLfUnderLf", "rsyslog-forward-tcp.conf", true, "lf"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
