// Syslog over TLS against the running receiver: real senders (Python's ssl,
// openssl s_client, rsyslog), known senders by CA and by fingerprint, what
// is refused, a renewed certificate, and the start-up's failures.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ClientSockets.h"
#include "tests/e2e/Receiver.h"
#include "tests/e2e/TlsSupport.h"

namespace e2e {
namespace {

using platform::testing::TcpConnection;

// The messages a console shows, without the receiver's own lines.
std::string MessagesOf(const Receiver& receiver) { return SplitConsole(receiver.Messages()).messages; }

bool HasOwnLine(const Receiver& receiver, const std::string& start) {
    for (const auto& line : SplitConsole(receiver.Messages()).ownLines) {
        if (line.starts_with(start)) return true;
    }
    return false;
}

// ---- senders that get through ----------------------------------------------

struct SenderCase {
    const char* name;
    std::vector<std::string> receiverArguments;  // besides -tls, -p and -f
    std::vector<std::string> clientArguments;
};
void PrintTo(const SenderCase& value, std::ostream* out) { *out << value.name; }

class TlsSenderTest : public ::testing::TestWithParam<SenderCase> {};

// Every message is a line on the console and in the file, byte for byte,
// and the sender's close_notify is answered (the client waits for it).
TEST_P(TlsSenderTest, PrintsEveryMessageAndAnswersTheClose) {
    REQUIRE_TLS_TOOLS();
    TempDir directory;
    const std::string logName = directory / "tls.log";
    std::vector<std::string> arguments = {"-tls", Certificates()->server, "-p", "0", "-f", logName};
    arguments.insert(arguments.end(), GetParam().receiverArguments.begin(), GetParam().receiverArguments.end());
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    const std::vector<std::string> texts = {"<13>eins \xc3\xbc" "ber TLS", "<14>zwei", ""};
    std::vector<std::string> clientArguments = GetParam().clientArguments;
    for (std::string& argument : clientArguments) {
        if (argument == "{ca}") argument = Certificates()->ca;
    }
    clientArguments.insert(clientArguments.end(), texts.begin(), texts.end() - 1);
    std::string output;
    ASSERT_TRUE(RanTlsClient(port, clientArguments, 0, &output));
    EXPECT_NE(output.find("close_notify answered"), std::string::npos) << output;
    std::string expected;
    for (auto text = texts.begin(); text + 1 != texts.end(); ++text) expected += MessageLine(ClientPort(output), *text);
    ASSERT_TRUE(receiver.WaitForMessage(expected));
    ASSERT_TRUE(WaitForFileText(logName, expected));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    EXPECT_TRUE(SameBytes(MessagesOf(receiver), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TlsSenderTest,
    ::testing::Values(SenderCase{"OctetCountedTls13", {}, {"--version", "1.3"}},
                      SenderCase{"OctetCountedTls12", {}, {"--version", "1.2"}},
                      SenderCase{"LfEndedUnderAuto", {}, {"--framing", "lf"}},
                      SenderCase{"LfEndedUnderLf", {"-framing", "lf"}, {"--framing", "lf", "--version", "1.2"}},
                      // the receiver's own certificate checked against its CA
                      SenderCase{"ServerVerifiedByTheCa", {}, {"--ca", "{ca}"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TlsSenders, OpensslSClientSendsAnLfEndedLine) {
    REQUIRE_TLS_TOOLS();
    TempDir directory;
    Receiver receiver({"-tls", Certificates()->server, "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    // s_client sends what its standard input gives and ends with it.
    ASSERT_TRUE(Ran("/bin/sh", {"-c", "printf '<13>von s_client\\n' | /usr/bin/openssl s_client -connect 127.0.0.1:" +
                                          std::to_string(port) + " -quiet -no_ign_eof"}));
    ASSERT_TRUE(receiver.WaitForMessage(">> |<13>von s_client\r\n"));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// "-tls auto": the fingerprint line after the start message names the
// certificate the sender meets, and a sender that pins it gets through.
TEST(TlsSenders, AutomaticCertificateIsNamedAndPinned) {
    REQUIRE_TLS_TOOLS();
    TempDir directory;
    Receiver receiver({"-tls", "AUTO", "-p", "0", "-i"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(receiver.WaitForMessage("  >>TLS-Zertifikat SHA-256:"));
    ASSERT_TRUE(receiver.Process().WaitForText("\r\n", kWait, receiver.Output().find("  >>TLS-Zertifikat")));
    const std::string fingerprint = NamedFingerprint(receiver.Output());
    ASSERT_FALSE(fingerprint.empty()) << receiver.Output();
    EXPECT_TRUE(receiver.Messages().starts_with("  >>TLS-Zertifikat " + fingerprint + "\r\n")) << receiver.Messages();

    std::string output;
    ASSERT_TRUE(RanTlsClient(port, {"--pin", fingerprint, "<13>gepinnt"}, 0, &output));
    ASSERT_TRUE(receiver.WaitForMessage(MessageLine(ClientPort(output), "<13>gepinnt")));
    // A sender that pins another certificate refuses this one itself.
    std::string other = fingerprint;
    other.back() = other.back() == '0' ? '1' : '0';
    EXPECT_TRUE(RanTlsClient(port, {"--pin", other, "<13>nie"}, 3));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    EXPECT_EQ(MessagesOf(receiver), MessageLine(ClientPort(output), "<13>gepinnt"));
}

// ---- what is refused ----------------------------------------------------------

// Clear text on the TLS port and a sender of TLS 1.1 never become lines;
// the operator hears of them as of refused connections, with -i each has
// its trace line, and the TLS senders beside them go on.
TEST(TlsRefused, ClearTextAndOldVersionsGiveNoLine) {
    REQUIRE_TLS_TOOLS();
    TempDir directory;
    Receiver receiver({"-tls", Certificates()->server, "-p", "0", "-i"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    TcpConnection clear = TcpConnection::Connect(port);
    clear.SendAll("<13>Klartext\n12 <13>Klartext\n");
    char buffer[64];
    std::optional<std::size_t> answer;
    try {
        // An alert at most, then the close.
        while ((answer = clear.Receive(buffer, sizeof buffer, kWait)) && *answer > 0) {
        }
    } catch (const platform::testing::ClientSocketError&) {
        answer = 0;  // a reset ends it as well
    }
    EXPECT_TRUE(answer.has_value()) << "the receiver kept the clear-text connection open";
    ASSERT_TRUE(receiver.WaitForMessage("  >>TLS.Refused:127.0.0.1:" + std::to_string(clear.LocalPort()) + " "));

    EXPECT_TRUE(RanTlsClient(port, {"--version", "1.1", "--expect-refused"}));
    ASSERT_TRUE(receiver.WaitForMessage(" unsupported protocol\r\n"));

    std::string output;
    ASSERT_TRUE(RanTlsClient(port, {"<13>danach"}, 0, &output));
    ASSERT_TRUE(receiver.WaitForMessage(MessageLine(ClientPort(output), "<13>danach")));
    ASSERT_TRUE(receiver.WaitForMessage(
        "  >>TCP-Verbindungen abgewiesen: 2 seit der letzten Meldung (TLS-Handshake gescheitert)\r\n"));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    EXPECT_EQ(MessagesOf(receiver), MessageLine(ClientPort(output), "<13>danach"));
}

// ---- known senders ------------------------------------------------------------

struct KnownCase {
    const char* name;
    bool ca;                    // -tlsca with the test CA
    const char* pinned;         // -tlspeer: "self" for the self-signed certificate's fingerprint, else as given
    const char* clientCertificate;  // "client", "foreign", "self", "other" or none
    bool accepted;
};
void PrintTo(const KnownCase& value, std::ostream* out) { *out << value.name; }

class KnownSendersTest : public ::testing::TestWithParam<KnownCase> {};

std::string CertificateNamed(const std::string& name) {
    const TestCertificates& made = *Certificates();
    if (name == "client") return made.client;
    if (name == "foreign") return made.foreignClient;
    if (name == "self") return made.selfSigned;
    return made.otherSelfSigned;
}

// A sender that passes the rules is served, with its certificate in the
// trace line; one that fails gets no line and is counted as refused.
TEST_P(KnownSendersTest, ServesOnlySendersThatPass) {
    REQUIRE_TLS_TOOLS();
    const KnownCase& c = GetParam();
    TempDir directory;
    std::vector<std::string> arguments = {"-tls", Certificates()->server, "-p", "0", "-i"};
    if (c.ca) arguments.insert(arguments.end(), {"/TLSCA", Certificates()->ca});
    if (c.pinned != nullptr) {
        std::string pinned = c.pinned;
        const std::string self = Certificates()->selfSignedFingerprint;
        if (pinned == "self") pinned = self;
        if (pinned == "self-bare") {
            // without the prefix and the colons, in lower case
            pinned.clear();
            for (char ch : self.substr(8)) {
                if (ch != ':') pinned += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            pinned = Certificates()->serverFingerprint + ", sha256:" + pinned;
        }
        arguments.insert(arguments.end(), {"-TlsPeer", pinned});
    }
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    std::vector<std::string> client;
    if (c.clientCertificate != nullptr) client = {"--cert", CertificateNamed(c.clientCertificate)};
    if (c.accepted) {
        client.push_back("<13>bekannt");
        std::string output;
        ASSERT_TRUE(RanTlsClient(port, client, 0, &output));
        ASSERT_TRUE(receiver.WaitForMessage(MessageLine(ClientPort(output), "<13>bekannt")));
        EXPECT_TRUE(HasOwnLine(receiver, "  >>TLS.Handshake:127.0.0.1:" + std::to_string(ClientPort(output)) + " TLSv1.3 "));
        EXPECT_NE(receiver.Messages().find(", SHA-256:"), std::string::npos) << "no certificate in the trace line";
    } else {
        client.push_back("--expect-refused");
        ASSERT_TRUE(RanTlsClient(port, client));
        ASSERT_TRUE(receiver.WaitForMessage(
            "  >>TCP-Verbindungen abgewiesen: 1 seit der letzten Meldung (TLS-Handshake gescheitert)\r\n"));
        EXPECT_TRUE(HasOwnLine(receiver, "  >>TLS.Refused:127.0.0.1:"));
    }
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    if (!c.accepted) {
        EXPECT_EQ(MessagesOf(receiver), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KnownSendersTest,
    ::testing::Values(KnownCase{"CaSignedUnderCa", true, nullptr, "client", true},
                      KnownCase{"ForeignUnderCa", true, nullptr, "foreign", false},
                      KnownCase{"NoneUnderCa", true, nullptr, nullptr, false},
                      KnownCase{"SelfSignedUnderCa", true, nullptr, "self", false},
                      KnownCase{"PinnedSelfSigned", false, "self", "self", true},
                      KnownCase{"PinnedInAListWrittenBare", false, "self-bare", "self", true},
                      KnownCase{"OtherUnderPin", false, "self", "other", false},
                      KnownCase{"CaSignedUnderPinAlone", false, "self", "client", false},
                      KnownCase{"NoneUnderPin", false, "self", nullptr, false},
                      // with both, either suffices
                      KnownCase{"CaSignedUnderBoth", true, "self", "client", true},
                      KnownCase{"PinnedUnderBoth", true, "self", "self", true},
                      KnownCase{"OtherUnderBoth", true, "self", "other", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- streams that stop or end ---------------------------------------------------

// A sender stopped half way through a message holds nothing but its own
// connection: another sender's lines come at once, and its whole messages
// were printed before it stopped.
TEST(TlsStreams, AStoppedSenderDelaysNoOtherConnection) {
    REQUIRE_TLS_TOOLS();
    TempDir directory;
    Receiver receiver({"-tls", Certificates()->server, "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    ChildProcess stopped(TlsClient(port, {"--stop-mid-message", "<13>vor dem Halt"}));
    ASSERT_TRUE(stopped.WaitForText("stopping", kWait));
    const std::uint16_t stoppedPort = ClientPort(stopped.Output());
    ASSERT_TRUE(receiver.WaitForMessage(MessageLine(stoppedPort, "<13>vor dem Halt")));
    for (const char* framing : {"octet", "lf"}) {
        std::string output;
        ASSERT_TRUE(RanTlsClient(port, {"--framing", framing, "<13>daneben"}, 0, &output));
        ASSERT_TRUE(receiver.WaitForMessage(MessageLine(ClientPort(output), "<13>daneben")));
    }
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// A sender that goes without close_notify keeps every message it sent.
TEST(TlsStreams, ASenderWithoutCloseNotifyKeepsItsMessages) {
    REQUIRE_TLS_TOOLS();
    TempDir directory;
    Receiver receiver({"-tls", Certificates()->server, "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    std::string output;
    ASSERT_TRUE(RanTlsClient(port, {"--without-close-notify", "<13>eins", "<13>zwei"}, 0, &output));
    const std::string expected = MessageLine(ClientPort(output), "<13>eins") + MessageLine(ClientPort(output), "<13>zwei");
    ASSERT_TRUE(receiver.WaitForMessage(expected));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    EXPECT_EQ(MessagesOf(receiver), expected);
}

// Messages that arrive in one piece with the connection's end are all
// kept: before a close_notify, which is answered, and before a record that
// does not decrypt, which ends the connection.
TEST(TlsStreams, MessagesThatArriveWithTheEndAreKept) {
    REQUIRE_TLS_TOOLS();
    struct Case {
        const char* name;
        std::vector<std::string> clientArguments;
        const char* clientSays;
    };
    const Case cases[] = {
        {"close_notify", {"--together"}, "close_notify answered"},
        {"broken record", {"--together", "--broken-record"}, "the receiver ended the connection"},
    };
    TempDir directory;
    Receiver receiver({"-tls", Certificates()->server, "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    std::string expected;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        std::vector<std::string> arguments = each.clientArguments;
        for (const char* text : {"<13>eins", "<13>zwei", "<13>drei"}) arguments.push_back(text + std::string(" ") + each.name);
        std::string output;
        ASSERT_TRUE(RanTlsClient(port, arguments, 0, &output));
        EXPECT_NE(output.find(each.clientSays), std::string::npos) << output;
        for (auto text = arguments.end() - 3; text != arguments.end(); ++text) {
            expected += MessageLine(ClientPort(output), *text);
        }
        ASSERT_TRUE(receiver.WaitForMessage(expected));
    }
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    EXPECT_EQ(MessagesOf(receiver), expected);
}

// ---- renewal --------------------------------------------------------------------

// A certificate file written anew is taken without a restart: told with
// its fingerprint, and the next sender meets it. A file that no longer
// loads is told once, and the certificate in use stays.
TEST(TlsRenewal, ANewFileIsTakenAndABrokenOneKeepsTheLastGood) {
    REQUIRE_TLS_TOOLS();
    TempDir directory;
    const std::string certificate = directory / "server.pem";
    std::filesystem::copy_file(Certificates()->server, DiskPath(certificate));
    Receiver receiver({"-tls", certificate, "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(RanTlsClient(port, {"--pin", Certificates()->serverFingerprint, "<13>alt"}));

    ReplaceFile(certificate, ReadFile(Certificates()->serverRenewed));
    ASSERT_TRUE(receiver.WaitForMessage("  >>TLS-Zertifikat neu geladen: " + Certificates()->serverRenewedFingerprint +
                                        "\r\n"));
    ASSERT_TRUE(RanTlsClient(port, {"--pin", Certificates()->serverRenewedFingerprint, "<13>neu"}));

    ReplaceFile(certificate, "-----BEGIN CERTIFICATE-----\nkaputt\n-----END CERTIFICATE-----\n");
    ASSERT_TRUE(receiver.WaitForMessage("  >>TLS-Zertifikat nicht neu geladen, das bisherige bleibt in Gebrauch: "));
    std::this_thread::sleep_for(3 * std::chrono::seconds(1));
    ASSERT_TRUE(RanTlsClient(port, {"--pin", Certificates()->serverRenewedFingerprint, "<13>weiter"}));
    ASSERT_TRUE(receiver.WaitForMessage(">> |<13>weiter\r\n"));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    std::size_t told = 0;
    for (const auto& line : SplitConsole(receiver.Messages()).ownLines) {
        if (line.starts_with("  >>TLS-Zertifikat nicht neu geladen")) ++told;
    }
    EXPECT_EQ(told, 1u) << receiver.Messages();
}

// A renewed CA file is taken the same way: senders of the new CA get
// through from then on, those of the old one no longer.
TEST(TlsRenewal, ANewCaFileIsTaken) {
    REQUIRE_TLS_TOOLS();
    TempDir directory;
    const std::string ca = directory / "ca.pem";
    std::filesystem::copy_file(Certificates()->foreignCa, DiskPath(ca));
    Receiver receiver({"-tls", Certificates()->server, "-tlsca", ca, "-p", "0"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(RanTlsClient(port, {"--cert", Certificates()->client, "--expect-refused"}));
    ASSERT_TRUE(RanTlsClient(port, {"--cert", Certificates()->foreignClient, "<13>alte CA"}));

    ReplaceFile(ca, ReadFile(Certificates()->ca));
    ASSERT_TRUE(receiver.WaitForMessage("  >>TLS-Zertifikat neu geladen: " + Certificates()->serverFingerprint));
    std::string output;
    ASSERT_TRUE(RanTlsClient(port, {"--cert", Certificates()->client, "<13>neue CA"}, 0, &output));
    ASSERT_TRUE(receiver.WaitForMessage(MessageLine(ClientPort(output), "<13>neue CA")));
    ASSERT_TRUE(RanTlsClient(port, {"--cert", Certificates()->foreignClient, "--expect-refused"}));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

// ---- rsyslog forwarding ---------------------------------------------------------

const std::string kRsyslogd = "/usr/sbin/rsyslogd";
const std::string kLogger = "/usr/bin/logger";

struct RsyslogCase {
    const char* name;
    const char* driver;      // rsyslog's stream driver: "ossl" or "gtls"
    const char* module;      // the driver's module file
    bool clientCertificate;  // rsyslog shows the test client's certificate, the receiver asks for the CA
};
void PrintTo(const RsyslogCase& value, std::ostream* out) { *out << value.name; }

class RsyslogOverTlsTest : public ::testing::TestWithParam<RsyslogCase> {};

// rsyslogd forwards over TLS with the example of contrib/examples as an
// operator sets it up: it checks the receiver's certificate against the CA
// and its name, counts octets, and every message fed to it arrives as one
// line.
TEST_P(RsyslogOverTlsTest, ForwardsEveryMessage) {
    REQUIRE_TLS_TOOLS();
    const RsyslogCase& c = GetParam();
    for (const std::string& program : {kRsyslogd, kLogger, std::string(c.module)}) {
        if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
    }
    TempDir directory;
    std::vector<std::string> arguments = {"-tls", Certificates()->server, "-p", "0", "-i"};
    if (c.clientCertificate) arguments.insert(arguments.end(), {"-tlsca", Certificates()->ca});
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    // The example as an operator fills it in.
    const std::string base = std::filesystem::path(Certificates()->client).replace_extension().string();
    std::string forwarding = ReadFile(QDSYSLOG_EXAMPLES_DIR "/rsyslog-forward-tls.conf");
    auto replace = [&forwarding](const std::string& from, const std::string& to) {
        std::size_t at = forwarding.find(from);
        ASSERT_NE(at, std::string::npos) << "the example has no " << from;
        forwarding.replace(at, from.size(), to);
    };
    replace("/etc/ssl/qdsyslog32/ca.pem", Certificates()->ca);
    replace("port=\"6514\"", "port=\"" + std::to_string(port) + "\"");
    replace("StreamDriver=\"ossl\"", "StreamDriver=\"" + std::string(c.driver) + "\"");
    if (c.clientCertificate) {
        replace("#global(DefaultNetstreamDriverCertFile=\"/etc/ssl/qdsyslog32/sender.crt\"",
                "global(DefaultNetstreamDriverCertFile=\"" + base + ".crt\"");
        replace("#       DefaultNetstreamDriverKeyFile=\"/etc/ssl/qdsyslog32/sender.key\"",
                "       DefaultNetstreamDriverKeyFile=\"" + base + ".key\"");
    }
    std::uint16_t input = 0;
    ChildOptions options;
    ASSERT_TRUE(RsyslogdForwarding(directory.Path(), forwarding, input, options));
    ChildProcess rsyslogd(options);
    ASSERT_TRUE(receiver.WaitForMessage("] start\r\n")) << "rsyslogd forwarded no line";
    const std::vector<std::string> texts = {"eins \xc3\xbc" "ber rsyslog und TLS", "zwei"};
    for (const auto& text : texts) {
        ASSERT_TRUE(Ran(kLogger, {"-d", "-n", "127.0.0.1", "-P", std::to_string(input), "-t", "e2e", text}));
    }
    for (const auto& text : texts) ASSERT_TRUE(receiver.WaitForMessage(" e2e " + text + "\r\n"));
    if (c.clientCertificate) {
        EXPECT_TRUE(HasOwnLine(receiver, "  >>TLS.Handshake:")) << receiver.Messages();
    }
    rsyslogd.Signal(ControlSignal::Terminate);
    EXPECT_EQ(rsyslogd.WaitForExit(kWait), ExitResult::Code(0));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, RsyslogOverTlsTest,
    ::testing::Values(RsyslogCase{"OpenSsl", "ossl", "/usr/lib/x86_64-linux-gnu/rsyslog/lmnsd_ossl.so", false},
                      RsyslogCase{"OpenSslWithClientCertificate", "ossl",
                                  "/usr/lib/x86_64-linux-gnu/rsyslog/lmnsd_ossl.so", true},
                      RsyslogCase{"GnuTls", "gtls", "/usr/lib/x86_64-linux-gnu/rsyslog/lmnsd_gtls.so", false},
                      RsyslogCase{"GnuTlsWithClientCertificate", "gtls",
                                  "/usr/lib/x86_64-linux-gnu/rsyslog/lmnsd_gtls.so", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the start-up ---------------------------------------------------------------

struct StartErrorCase {
    const char* name;
    // "{server}", "{ca}", "{key}", "{DIR}" and the files made below stand for their paths.
    std::vector<std::string> arguments;
    const char* kind;
    const char* message;  // a regular expression of the report's text
};
void PrintTo(const StartErrorCase& value, std::ostream* out) { *out << value.name; }

class TlsStartErrorTest : public ::testing::TestWithParam<StartErrorCase> {};

// Each bad file or value ends the start with the error report naming it
// and the cause, exit code 1; the protocol file opened before gets its
// trailer.
TEST_P(TlsStartErrorTest, ReportsTheFileAndTheCause) {
    if (!RequireGermanSettings()) return;
    REQUIRE_TLS_TOOLS();
    TempDir directory;
    const TestCertificates& made = *Certificates();
    const std::string serverCertificate = ReadFile(std::filesystem::path(made.server).replace_extension(".crt"));
    const std::string serverKey = ReadFile(std::filesystem::path(made.server).replace_extension(".key"));
    auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(DiskPath(directory / name), std::ios::binary) << content;
    };
    write("nur-zertifikat.pem", serverCertificate);
    write("nur-schluessel.pem", serverKey);
    write("fremder-schluessel.pem", serverCertificate + ReadFile(made.foreignKey));
    write("kaputt.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n" + serverKey);
    write("leer.pem", "");
    write("kaputter-schluessel.pem", serverCertificate + "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n");
    write("kein-ca.pem", serverKey);
    std::filesystem::create_directory(directory.Path() / "verzeichnis.pem");
    const std::string logName = directory / "start.log";

    std::vector<std::string> arguments = {"-p", "0", "-f", logName};
    for (std::string argument : GetParam().arguments) {
        if (argument == "{server}") argument = made.server;
        if (argument == "{ca}") argument = made.ca;
        if (argument.starts_with("{DIR}/")) argument = directory / argument.substr(6);
        arguments.push_back(argument);
    }
    Finished run = RunToEnd(arguments, directory.Path());
    EXPECT_EQ(run.exit, ExitResult::Code(1));
    std::regex report("Exception " + std::string(GetParam().kind) + " in Modul " + ProgramFileName() +
                      " bei 000000[0-9A-F]{2}\\.\n" + GetParam().message + "\r\n");
    std::size_t at = run.output.find("Exception ");
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_TRUE(std::regex_match(run.output.substr(at), report)) << run.output.substr(at);
    EXPECT_TRUE(ReadFile(logName).ends_with(Trailer(logName)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TlsStartErrorTest,
    ::testing::Values(
        StartErrorCase{"Missing", {"-tls", "{DIR}/fehlt.pem"}, "ETlsError", "TLS-Datei '.*fehlt\\.pem': Datei nicht gefunden\\."},
        StartErrorCase{"NoValue", {"-tls"}, "ETlsError", "-tls ohne TLS-Datei \\(oder auto\\)\\."},
        // Windows refuses to open a directory as a file at all (EACCES).
        StartErrorCase{"Unreadable", {"-tls", "{DIR}/verzeichnis.pem"}, "ETlsError",
                       "TLS-Datei '.*verzeichnis\\.pem': Datei nicht lesbar \\((Is a directory|Permission denied)\\)\\."},
        StartErrorCase{"Empty", {"-tls", "{DIR}/leer.pem"}, "ETlsError", "TLS-Datei '.*leer\\.pem': kein Zertifikat in der Datei\\."},
        StartErrorCase{"KeyAlone", {"-tls", "{DIR}/nur-schluessel.pem"}, "ETlsError",
                       "TLS-Datei '.*nur-schluessel\\.pem': kein Zertifikat in der Datei\\."},
        StartErrorCase{"CertificateAlone", {"-tls", "{DIR}/nur-zertifikat.pem"}, "ETlsError",
                       "TLS-Datei '.*nur-zertifikat\\.pem': kein privater Schlüssel in der Datei\\."},
        StartErrorCase{"MalformedCertificate", {"-tls", "{DIR}/kaputt.pem"}, "ETlsError",
                       "TLS-Datei '.*kaputt\\.pem': ungültiges Zertifikat \\(.+\\)\\."},
        StartErrorCase{"MalformedKey", {"-tls", "{DIR}/kaputter-schluessel.pem"}, "ETlsError",
                       "TLS-Datei '.*kaputter-schluessel\\.pem': ungültiger privater Schlüssel \\(.+\\)\\."},
        StartErrorCase{"KeyOfAnotherCertificate", {"-tls", "{DIR}/fremder-schluessel.pem"}, "ETlsError",
                       "TLS-Datei '.*fremder-schluessel\\.pem': der private Schlüssel gehört nicht zum Zertifikat.*\\."},
        StartErrorCase{"CaMissing", {"-tls", "{server}", "-tlsca", "{DIR}/fehlt-ca.pem"}, "ETlsError",
                       "CA-Datei '.*fehlt-ca\\.pem': Datei nicht gefunden\\."},
        StartErrorCase{"CaWithoutCertificate", {"-tls", "auto", "-tlsca", "{DIR}/kein-ca.pem"}, "ETlsError",
                       "CA-Datei '.*kein-ca\\.pem': kein gültiges CA-Zertifikat in der Datei.*\\."},
        StartErrorCase{"CaMalformed", {"-tls", "{server}", "-tlsca", "{DIR}/kaputt.pem"}, "ETlsError",
                       "CA-Datei '.*kaputt\\.pem': kein gültiges CA-Zertifikat in der Datei.*\\."},
        StartErrorCase{"FingerprintTooShort", {"-tls", "auto", "-tlspeer", "SHA-256:AB:CD"}, "EConvertError",
                       "'SHA-256:AB:CD' in 'SHA-256:AB:CD' ist kein gültiger SHA-256-Fingerabdruck\\."},
        StartErrorCase{"FingerprintListWithEmptyEntry",
                       {"-tls", "auto", "-tlspeer",
                        "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF,"},
                       "EConvertError", "'' in '.*,' ist kein gültiger SHA-256-Fingerabdruck\\."},
        StartErrorCase{"CaWithoutTls", {"-TCP", "-tlsca", "{ca}"}, "EConvertError",
                       "-tlsca und -tlspeer gelten nur mit -tls\\."}),
    [](const auto& info) { return std::string(info.param.name); });

// OpenSSL's DLLs go beside the Windows program, and it looks for them
// nowhere else: without them -tls ends the start in the error report that
// names the missing one.
TEST(TlsStartUp, TheWindowsBuildNamesAMissingOpenSslLibrary) {
    if (!UnderWine()) GTEST_SKIP() << "the Linux build opens the system's OpenSSL";
    if (!RequireGermanSettings()) return;
    TempDir directory;
    const std::filesystem::path alone = directory.Path() / "qdsyslog32.exe";
    std::filesystem::copy_file(DiskPath(ProgramPath()), alone);
    Finished run = RunToEnd({"-tls", "auto", "-p", "0"}, directory.Path(), [&](ChildOptions& options) {
        for (std::string& word : options.arguments) {
            if (std::filesystem::path(word).filename() == "qdsyslog32.exe") word = alone.string();
        }
    });
    EXPECT_EQ(run.exit, ExitResult::Code(1));
    EXPECT_NE(run.output.find(" bei 00000013.\nTLS ist nicht verfügbar: OpenSSL 3 lässt sich nicht laden "
                              "(libcrypto-3-x64.dll: "),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(run.output.ends_with(").\r\n")) << run.output;
}

}  // namespace
}  // namespace e2e
