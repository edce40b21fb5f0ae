// The start-up as the operator sees it: banner, start message, usage text,
// the error report and the failed activation, with their exit codes.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/Receiver.h"
#include "tests/support/ClientSockets.h"
#include "tests/support/HeldPort.h"

namespace e2e {
namespace {

using platform::testing::HeldPort;
using platform::testing::TcpConnection;
using platform::testing::UdpSender;

const std::string kUsage =
    "  Parameterliste:\r\n"
    "\r\n"
    "      -p   = Port  (z.B.: qdSysLog32 -p 514)\r\n"
    "      -d   = Datum und Uhrzeit des lokalen Rechners anzeigen.\r\n"
    "      -f   = Angabe einer Protokolldatei. (z.B. -f c:\\log.txt)\r\n"
    "      -i   = Ausgabe weiterer Systeminformationen.\r\n"
    "      -TCP = Protokoll TCP (default=UDP).\r\n"
    "\r\n";

const std::string kFailure = "Quendal SysLogServer konnte nicht gestartet werden!\r\n";

std::string StartMessage(std::uint16_t port, const char* transport) {
    return "  >>Quendal SysLogServer an Port " + std::to_string(port) + "(" + transport + ") gestartet!\r\n\r\n";
}

// A test name made of the arguments' letters and digits.
std::string ArgumentsName(const ::testing::TestParamInfo<std::vector<std::string>>& info) {
    std::string name;
    for (const auto& argument : info.param) {
        if (!name.empty()) name += '_';
        for (char c : argument) {
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
            if (c == '?') name += "Q";
            if (c == '/') name += "Slash";
        }
    }
    return name;
}

// The banner at the head of `output`; gives where it ends (npos after a failure).
std::size_t BannerEnd(std::string_view output, Clock::time_point startedAt) {
    std::size_t end = std::string::npos;
    EXPECT_TRUE(BannerAt(output, GermanStampsBetween(startedAt - 1s, Clock::now(), " um "), &end));
    return end;
}

// ---- a start that succeeds ------------------------------------------------

// -i without -f and -d change nothing in the start-up's output.
class StartOutputTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(StartOutputTest, IsBannerStartMessageAndEmptyLineExactly) {
    if (!RequireGermanSettings()) return;
    TempDir directory;
    Receiver receiver(GetParam(), directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    std::string output = receiver.Output();
    std::size_t bannerEnd = BannerEnd(output, receiver.StartedAt());
    ASSERT_NE(bannerEnd, std::string::npos);
    EXPECT_EQ(output.substr(bannerEnd), StartMessage(port, "UDP"));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    EXPECT_TRUE(directory.Contents().empty());
}

INSTANTIATE_TEST_SUITE_P(Switches, StartOutputTest,
                         ::testing::Values(std::vector<std::string>{"-p", "0"},
                                           std::vector<std::string>{"-p", "0", "-i"},
                                           std::vector<std::string>{"-d", "-p", "0"}),
                         ArgumentsName);

// Switch spellings: each must start the right listener on the right port,
// and a message sent to the port the start message names must arrive.
struct SwitchCase {
    const char* name;
    std::vector<std::string> arguments;  // "FREE" stands for a free port, "$FREE"/"0xFREE" in hex
    bool tcp;
    bool onFreePort;  // the start message must name that free port
};
void PrintTo(const SwitchCase& value, std::ostream* out) { *out << value.name; }

class SwitchSpellingTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchSpellingTest, StartsTheChosenListener) {
    const SwitchCase& spelling = GetParam();
    std::uint16_t free = spelling.tcp ? HeldPort::TcpListening().Port() : HeldPort::Udp().Port();
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", free);
    std::vector<std::string> arguments;
    for (std::string argument : spelling.arguments) {
        if (argument == "FREE") argument = std::to_string(free);
        if (argument == "$FREE") argument = std::string("$") + hex;
        if (argument == "0xFREE") argument = std::string("0x") + hex;
        arguments.push_back(argument);
    }
    TempDir directory;
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    if (spelling.onFreePort) {
        EXPECT_EQ(port, free);
    }
    EXPECT_NE(receiver.Output().find(StartMessage(port, spelling.tcp ? "TCP" : "UDP")), std::string::npos)
        << receiver.Output();

    std::uint16_t from;
    if (spelling.tcp) {
        TcpConnection connection = TcpConnection::Connect(port);
        from = connection.LocalPort();
        connection.SendAll("hallo\r\n");
        EXPECT_TRUE(receiver.WaitForMessage(MessageLine(from, "hallo")));
    } else {
        UdpSender sender(port);
        from = sender.LocalPort();
        sender.Send("hallo");
        EXPECT_TRUE(receiver.WaitForMessage(MessageLine(from, "hallo")));
    }
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SwitchSpellingTest,
    ::testing::Values(SwitchCase{"TcpFirst", {"-TCP", "-p", "0"}, true, false},
                      SwitchCase{"TcpLast", {"-p", "0", "-TCP"}, true, false},
                      SwitchCase{"SlashLowerCase", {"/tcp", "-p", "FREE"}, true, true},
                      SwitchCase{"MixedCase", {"-Tcp", "/P", "FREE"}, true, true},
                      SwitchCase{"DollarHex", {"-p", "$FREE"}, false, true},
                      SwitchCase{"ZeroXHex", {"-p", "0xFREE"}, false, true},
                      SwitchCase{"HexZero", {"-p", "$0"}, false, false},
                      SwitchCase{"FirstPortWins", {"-p", "FREE", "-p", "700"}, false, true},
                      SwitchCase{"EmptyArgumentDropped", {"-p", "", "FREE"}, false, true},
                      // no lead character, or more after the name: no switch
                      SwitchCase{"NotUsageSwitches", {"?", "-?x", "--?", "-p", "FREE"}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// "-p0" is no switch: the receiver goes for its default port 514, which it
// either gets or finds taken; a port 0 would have given the system's choice.
TEST(StartUp, PortGluedToTheSwitchIsNoSwitch) {
    TempDir directory;
    Receiver receiver({"-p0"}, directory.Path());
    ASSERT_TRUE(receiver.Process().WaitForOutput(
        [](std::string_view output) {
            return output.find("gestartet!\r\n\r\n") != std::string_view::npos ||
                   output.find(kFailure) != std::string_view::npos;
        },
        kWait))
        << receiver.Output();
    std::string output = receiver.Output();
    if (output.find(kFailure) == std::string::npos) {
        EXPECT_NE(output.find(StartMessage(514, "UDP")), std::string::npos) << output;
        EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    } else {
        EXPECT_EQ(receiver.WaitForExit(), ExitResult::Code(99));
    }
}

// ---- usage text -----------------------------------------------------------

class UsageTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UsageTest, ShowsBannerAndUsageOnlyAndEndsWith99) {
    if (!RequireGermanSettings()) return;
    TempDir directory;
    std::vector<std::string> arguments;
    for (const auto& argument : GetParam()) arguments.push_back(argument == "LOG" ? directory / "u/u.log" : argument);
    Clock::time_point before = Clock::now();
    Finished run = RunToEnd(arguments, directory.Path());
    EXPECT_EQ(run.exit, ExitResult::Code(99));
    std::size_t bannerEnd = BannerEnd(run.output, before);
    ASSERT_NE(bannerEnd, std::string::npos);
    EXPECT_EQ(run.output.substr(bannerEnd), kUsage);
    EXPECT_TRUE(directory.Contents().empty()) << "the usage text must create no protocol file";
}

INSTANTIATE_TEST_SUITE_P(Anywhere, UsageTest,
                         ::testing::Values(std::vector<std::string>{"-?"}, std::vector<std::string>{"/?"},
                                           std::vector<std::string>{"-p", "0", "-f", "LOG", "-?"},
                                           std::vector<std::string>{"-i", "/?", "-TCP", "-p", "0", "-d"}),
                         ArgumentsName);

// ---- error report ---------------------------------------------------------

struct ErrorCase {
    const char* name;
    std::vector<std::string> arguments;  // "DIR/..." names a path in the test's directory
    const char* kind;
    const char* message;  // as the report shows it, with its final "."
};
void PrintTo(const ErrorCase& value, std::ostream* out) { *out << value.name; }

class ErrorReportTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorReportTest, ReportsAndEndsWith1WithoutAFile) {
    if (!RequireGermanSettings()) return;
    TempDir directory;
    std::vector<std::string> arguments;
    for (const auto& argument : GetParam().arguments) {
        arguments.push_back(argument.rfind("DIR/", 0) == 0 ? directory / argument.substr(4) : argument);
    }
    Clock::time_point before = Clock::now();
    Finished run = RunToEnd(arguments, directory.Path());
    EXPECT_EQ(run.exit, ExitResult::Code(1));
    std::size_t bannerEnd = BannerEnd(run.output, before);
    ASSERT_NE(bannerEnd, std::string::npos);
    std::string report = run.output.substr(bannerEnd);
    std::regex form("Exception " + std::string(GetParam().kind) + " in Modul " + ProgramFileName() +
                    " bei [0-9A-F]{8}\\.\n" + GetParam().message + "\r\n");
    EXPECT_TRUE(std::regex_match(report, form)) << "the report is \"" << report << "\"";
    EXPECT_TRUE(directory.Contents().empty()) << "nothing may be created";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorReportTest,
    ::testing::Values(
        ErrorCase{"PortArgumentMissing", {"-p"}, "EConvertError", "'' ist kein gültiger Integerwert\\."},
        // "p" is looked up before "f": the file is never opened
        ErrorCase{"PortNotANumber", {"-p", "abc", "-f", "DIR/x/x.log"}, "EConvertError",
                  "'abc' ist kein gültiger Integerwert\\."},
        ErrorCase{"PortWithTrailingBlank", {"-p", "514 "}, "EConvertError", "'514 ' ist kein gültiger Integerwert\\."},
        ErrorCase{"FileNameMissing", {"-f"}, "Exception", "Das Verzeichnis kann nicht erstellt werden\\."},
        ErrorCase{"FileNameWithoutDirectory", {"-p", "0", "-f", "log.txt"}, "Exception",
                  "Das Verzeichnis kann nicht erstellt werden\\."},
        ErrorCase{"RelativeDirectoryMissing", {"-p", "0", "-f", "logs/x.log"}, "Exception",
                  "Das Verzeichnis kann nicht erstellt werden\\."},
        ErrorCase{"FramingUnknown", {"-TCP", "-p", "0", "-framing", "octet-counted"}, "EConvertError",
                  "'octet-counted' ist keine gültige Rahmung \\(crlf, lf, nul, octet oder auto\\)\\."},
        ErrorCase{"FramingMissing", {"-TCP", "-p", "0", "-framing"}, "EConvertError",
                  "'' ist keine gültige Rahmung \\(crlf, lf, nul, octet oder auto\\)\\."},
        ErrorCase{"BindHostName", {"-p", "0", "-bind", "localhost"}, "EConvertError",
                  "'localhost' ist keine gültige IP-Adresse\\."},
        ErrorCase{"BindWithZone", {"-TCP", "-p", "0", "-bind", "fe80::1%lo"}, "EConvertError",
                  "'fe80::1%lo' ist keine gültige IP-Adresse\\."},
        ErrorCase{"AllowBadEntry", {"-p", "0", "-allow", "127.0.0.1,10.0.0.0/33"}, "EConvertError",
                  "'10\\.0\\.0\\.0/33' ist keine gültige Adresse und kein gültiges Netz\\."},
        ErrorCase{"AllowEmptyEntry", {"-TCP", "-p", "0", "-allow", "127.0.0.1,"}, "EConvertError",
                  "'' ist keine gültige Adresse und kein gültiges Netz\\."}),
    [](const auto& info) { return std::string(info.param.name); });

// A date with "/" makes directories of a dated name, which are not made:
// the report on standard output stays as it always was, and standard error
// says why, with the locale in force and the one that is missing.
struct DatedNameCase {
    const char* name;
    const char* locale;        // LC_ALL of the receiver
    const char* nameArgument;  // in the test's directory
    std::string cause;         // the line on standard error, a regular expression; empty: nothing there
};
void PrintTo(const DatedNameCase& value, std::ostream* out) { *out << value.name; }

class DatedNameTest : public ::testing::TestWithParam<DatedNameCase> {};

TEST_P(DatedNameTest, ReportStaysAndStandardErrorSaysWhy) {
    if (UnderWine()) GTEST_SKIP() << "Windows takes its date format from the regional settings, not from LC_ALL";
    const DatedNameCase& dated = GetParam();
    TempDir directory;
    const std::filesystem::path errors = directory.Path() / "stderr.txt";
    Finished run = RunToEnd({"-p", "0", "-f", directory / dated.nameArgument}, directory.Path(),
                            [&](ChildOptions& options) {
                                options.environment = {{"LC_ALL", dated.locale}};
                                options.errorFile = errors.string();
                            });
    EXPECT_EQ(run.exit, ExitResult::Code(1));
    const std::string report =
        "\r\n\r\nException EInOutError in Modul " + ProgramFileName() + " bei 0000000A.\nUngültiger Dateiname.\r\n";
    EXPECT_TRUE(run.output.ends_with(report)) << run.output;
    std::string errorText = ReadFile(errors.string());
    std::filesystem::remove(errors);
    if (dated.cause.empty()) {
        EXPECT_EQ(errorText, "");
    } else {
        EXPECT_TRUE(std::regex_match(errorText, std::regex(dated.cause + "\r\n"))) << errorText;
    }
}

// The C locale's date, such as 12/15/26.
const std::string kSlashedDate =
    R"(Das Datum im Namen der Protokolldatei \("[0-9]{2}/[0-9]{2}/[0-9]{2}"\) enthält "/" und damit )"
    R"(Verzeichnisse, die nicht angelegt werden: )";

INSTANTIATE_TEST_SUITE_P(
    Table, DatedNameTest,
    ::testing::Values(
        DatedNameCase{"LocaleNotInstalled", "qx_QX.UTF-8", "sys*",
                      kSlashedDate + R"(es gilt das Gebietsschema C, weil qx_QX\.UTF-8 \(LC_ALL\) nicht installiert )"
                                     R"(ist\. Installieren: apt-get install -y locales && )"
                                     R"(sed -i 's/\^# \*\\\(qx_QX\.UTF-8 UTF-8\\\)/\\1/' /etc/locale\.gen && locale-gen)"},
        DatedNameCase{"CLocale", "C", "logs/sys*.log",
                      kSlashedDate + R"(es gilt das Gebietsschema C \(LC_ALL\)\. Ein Gebietsschema mit Punkten im )"
                                     R"(Datum wählen, etwa LC_ALL=de_DE\.UTF-8 \(locale -a zeigt die installierten; )"
                                     R"(installieren: apt-get install -y locales && sed .* && locale-gen\))"},
        // A dotted date, and the dated directory missing: not the date's fault.
        DatedNameCase{"DottedDateMissingDirectory", "de_DE.UTF-8", "d*/x.log", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The switches added after the first ones report the steps after the
// activation's, in the order they are looked up; the file is open by then.
TEST(StartUp, NewSwitchesReportTheirOwnSteps) {
    if (!RequireGermanSettings()) return;
    struct Case {
        std::vector<std::string> arguments;
        const char* step;
    };
    const Case cases[] = {
        {{"-TCP", "-p", "0", "-framing", "x", "-bind", "x", "-allow", "x"}, "0000000E"},
        {{"-p", "0", "-framing", "x", "-bind", "x", "-allow", "x"}, "0000000F"},  // no -TCP: framing ignored
        {{"-p", "0", "/BIND", "::1", "/Allow", "x"}, "00000010"},
    };
    for (const Case& c : cases) {
        TempDir directory;
        std::vector<std::string> arguments = c.arguments;
        const std::string logName = directory / "x.log";
        arguments.insert(arguments.end(), {"-f", logName});
        Finished run = RunToEnd(arguments, directory.Path());
        EXPECT_EQ(run.exit, ExitResult::Code(1));
        EXPECT_NE(run.output.find(" bei " + std::string(c.step) + ".\n"), std::string::npos) << run.output;
        // The report ends the file with its trailer, as any error at start does.
        EXPECT_NE(ReadFile(logName).find("Naechste Protokolldatei"), std::string::npos);
    }
}

// A console that takes no text: the banner cannot be written, which is an
// error at start-up like any other.
TEST(StartUp, ClosedStandardOutputEndsWith1) {
    TempDir directory;
    ChildOptions options;
    SetReceiverProgram(options);
    options.arguments.insert(options.arguments.end(), {"-p", "0"});
    options.workingDirectory = directory.Path().string();
    options.output = ChildOptions::Output::Closed;
    ChildProcess process(options);
    EXPECT_EQ(process.WaitForExit(kWait), ExitResult::Code(1));
}

// ---- failed activation ----------------------------------------------------

struct ActivationCase {
    const char* name;
    enum Holder { None, Udp, Tcp } holder;
    std::vector<std::string> arguments;  // "HELD" is the held port
    bool withFile;
    // The one line standard error shows after the failure message: the
    // cause in the system's words; empty where the port was never tried.
    std::string cause;
};
void PrintTo(const ActivationCase& value, std::ostream* out) { *out << value.name; }

const std::string kInUse = "Could not bind socket. Address and port are already in use.\r\n";

class FailedActivationTest : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(FailedActivationTest, ShowsTheFailureLineAndEndsWith99) {
    if (!RequireGermanSettings()) return;
    const ActivationCase& activation = GetParam();
    HeldPort held = activation.holder == ActivationCase::Tcp ? HeldPort::TcpListening() : HeldPort::Udp();
    if (activation.holder == ActivationCase::None) held.Release();
    TempDir directory;
    std::vector<std::string> arguments;
    for (const auto& argument : activation.arguments) {
        arguments.push_back(argument == "HELD" ? std::to_string(held.Port()) : argument);
    }
    std::string logName = directory / "logs/held.log";
    if (activation.withFile) arguments.insert(arguments.end(), {"-f", logName});

    const std::filesystem::path errors = directory.Path() / "stderr.txt";
    Clock::time_point before = Clock::now();
    Finished run = RunToEnd(arguments, directory.Path(),
                            [&](ChildOptions& options) { options.errorFile = errors.string(); });
    EXPECT_EQ(run.exit, ExitResult::Code(99));
    std::size_t bannerEnd = BannerEnd(run.output, before);
    ASSERT_NE(bannerEnd, std::string::npos);
    EXPECT_EQ(run.output.substr(bannerEnd), kFailure);
    std::string errorText = ReadFile(errors.string());
    std::filesystem::remove(errors);
    if (UnderWine()) {
        // Wine adds lines of its own to standard error.
        if (!activation.cause.empty()) {
            EXPECT_NE(errorText.find(activation.cause), std::string::npos) << errorText;
        }
    } else {
        EXPECT_EQ(errorText, activation.cause);
    }

    if (activation.withFile) {
        // The header and nothing after it: no trailer without a stop.
        std::string header = "\r\n\r\n" + CrLfLines(run.output)[1] + "\r\n" + CrLfLines(run.output)[2] + "\r\n" +
                             CrLfLines(run.output)[3] + "\r\n\r\n  >>Parameterliste:\r\n  >>" + ProgramPath() + "\r\n";
        for (const auto& argument : arguments) header += "  >>" + argument + "\r\n";
        header += "\r\n";
        EXPECT_EQ(ReadFile(logName), header);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedActivationTest,
    ::testing::Values(ActivationCase{"UdpPortInUse", ActivationCase::Udp, {"-p", "HELD"}, false, kInUse},
                      ActivationCase{"UdpPortInUseWithFile", ActivationCase::Udp, {"-p", "HELD"}, true, kInUse},
                      ActivationCase{"TcpPortInUse", ActivationCase::Tcp, {"-TCP", "-p", "HELD"}, false, kInUse},
                      ActivationCase{"PortAbove16Bits", ActivationCase::None, {"-p", "70000"}, false, ""},
                      ActivationCase{"PortAbove16BitsHex", ActivationCase::None, {"-TCP", "-p", "$10000"}, false, ""},
                      ActivationCase{"NegativePort", ActivationCase::None, {"-p", "-1"}, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
