// The protocol file end to end: the start-up's trace lines, the header with
// the arguments, the message lines, the trailer at the stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/Receiver.h"
#include "tests/support/ClientSockets.h"
#include "tests/support/Fifo.h"
#include "tests/support/SymbolicLink.h"

namespace e2e {
namespace {

using platform::testing::Fifo;
using platform::testing::MakeSymbolicLink;
using platform::testing::UdpSender;

TEST(ProtocolFile, HeaderLinesAndTrailerWithTraceLines) {
    if (!RequireGermanSettings()) return;
    TempDir directory;
    const std::string baseName = directory / "logs/nested/sys*";
    const std::vector<std::string> arguments = {"-i", "-p", "0", "-f", baseName};
    const std::string today = GermanFileNameDate(Clock::now());
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);

    // The "*" is today's date without its points, and ".LOG" is added.
    const std::string logName = directory / ("logs/nested/sys" + today + ".LOG");
    const std::string nameTrace = "  >>FCheckLogName.Result:" + logName + "\r\n";

    std::string output = receiver.Output();
    std::size_t bannerEnd = 0;
    std::string notice, startLine;
    ASSERT_TRUE(BannerAt(output, GermanStampsBetween(receiver.StartedAt() - 1s, Clock::now(), " um "), &bannerEnd,
                         &notice, &startLine));
    // The name computed once by the start-up, the open, then once more for
    // each of the 9 + n header lines.
    std::string startUp = nameTrace + "  >>FOpenLogFile.LogFileName:" + logName + "\r\n";
    for (std::size_t line = 0; line < 9 + arguments.size(); ++line) startUp += nameTrace;
    startUp += "  >>Quendal SysLogServer an Port " + std::to_string(port) + "(UDP) gestartet!\r\n\r\n";
    EXPECT_TRUE(SameBytes(output.substr(bannerEnd), startUp));

    UdpSender sender(port);
    std::vector<std::string> texts = {"erste Meldung", std::string("zweite\0Meldung\xe4", 15)};
    std::string messages;
    for (const auto& text : texts) {
        sender.Send(text);
        messages += MessageLine(sender.LocalPort(), text) + nameTrace;
        ASSERT_TRUE(receiver.WaitForMessageBytes(messages.size()));
    }
    // A burst, taken and written in groups: still each message line with
    // its own trace line right after it.
    for (int n = 0; n < 40; ++n) {
        texts.push_back("Schub " + std::to_string(n));
        sender.Send(texts.back());
        messages += MessageLine(sender.LocalPort(), texts.back()) + nameTrace;
    }
    ASSERT_TRUE(receiver.WaitForMessageBytes(messages.size()));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    EXPECT_TRUE(SameBytes(receiver.Messages(), messages +
                                                   "  >>CTRLHaendler.FCloseLogFile\r\n"
                                                   "  >>CTRLHaendler.ListenerDisconnect\r\n"));

    std::string expected = "\r\n\r\n  >>SysLog Server, Version 1.0.0.0\r\n" + notice + "\r\n" + startLine +
                           "\r\n\r\n  >>Parameterliste:\r\n  >>" + ProgramPath() + "\r\n";
    for (const auto& argument : arguments) expected += "  >>" + argument + "\r\n";
    expected += "\r\n";
    for (const auto& text : texts) expected += MessageLine(sender.LocalPort(), text);
    expected += "\r\n  >>Naechste Protokolldatei = " + logName + "\r\n";
    EXPECT_TRUE(SameBytes(ReadFile(logName), expected));
}

// A console whose reader has gone away takes no more lines; the protocol
// file still gets every one, and the stop still ends it with its trailer.
TEST(ProtocolFile, KeepsEveryLineWhenTheConsolePipeBreaks) {
    TempDir directory;
    const std::string logName = directory / "broken.log";
    Receiver receiver({"-p", "0", "-f", logName}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    receiver.Process().CloseOutputReader();

    UdpSender sender(port);
    std::string lines;
    for (int i = 1; i <= 3; ++i) {
        std::string text = "Meldung " + std::to_string(i);
        sender.Send(text);
        lines += MessageLine(sender.LocalPort(), text);
    }
    ASSERT_TRUE(WaitForFileText(logName, lines));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    std::string content = ReadFile(logName);
    EXPECT_TRUE(SameBytes(content.substr(content.find("<<")), lines + "\r\n  >>Naechste Protokolldatei = " + logName + "\r\n"));
}

// A line the protocol file cannot take (its directory has become a file)
// still reaches the console, stamped where -d asks for it, and the
// operator is told; the thing in the directory's place is left alone.
class FileRefusesTest : public ::testing::TestWithParam<bool> {};

TEST_P(FileRefusesTest, TheConsoleStillShowsTheLine) {
    if (UnderWine()) GTEST_SKIP() << "there the open file keeps its directory in place";
    if (!RequireGermanSettings()) return;
    const bool stamped = GetParam();
    TempDir directory;
    const std::string logName = directory / "logs/x.log";
    std::vector<std::string> arguments = {"-p", "0", "-f", logName};
    if (stamped) arguments.insert(arguments.begin(), "-d");
    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    UdpSender sender(port);
    sender.Send("vorher");
    ASSERT_TRUE(WaitForFileText(logName, "|vorher\r\n"));
    std::filesystem::remove_all(directory.Path() / "logs");
    { std::ofstream(directory / "logs") << "kein Verzeichnis"; }
    const Clock::time_point before = Clock::now();
    sender.Send("nachher");
    ASSERT_TRUE(receiver.WaitForMessage("|nachher")) << receiver.Output();
    const Clock::time_point after = Clock::now();
    EXPECT_TRUE(receiver.Process().WaitForText("  >>Schreiben in die Protokolldatei " + logName + " fehlgeschlagen", kWait))
        << receiver.Output();
    const std::string messages = SplitConsole(receiver.Output()).messages;
    const std::string head = "<<127.0.0.1:" + std::to_string(sender.LocalPort());
    bool found = false;
    for (const std::string& stamp : stamped ? GermanStampsBetween(before, after) : std::vector<std::string>{""}) {
        const std::string line = head + (stamped ? " " + stamp : "") + ">> |nachher\r\n";
        found = found || messages.find(line) != std::string::npos;
    }
    EXPECT_TRUE(found) << messages;
    EXPECT_EQ(ReadFile(directory / "logs"), "kein Verzeichnis");
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

INSTANTIATE_TEST_SUITE_P(Stamps, FileRefusesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithDateAndTime" : "WithoutStamp"; });

// "d.m.yyyy" without leading zeros, as Czech settings write a date.
std::string CzechDate(Clock::time_point when) { return LocalText(when, "%-d.%-m.%Y"); }

// The Czech date format has flags ("%-d.%-m.%Y"): the stamps follow it as
// it stands, the name of a "*" file has day and month with two digits
// (15.12.2026 gives sys15122026.LOG, 5.1.2026 gives sys05012026.LOG).
TEST(ProtocolFile, CzechDatesNameOneFilePerDay) {
    if (UnderWine()) {
        GTEST_SKIP() << "the Wine processes of one run share their regional settings; a Czech receiver "
                        "would change those of the German tests running beside it";
    }
    if (!RequireLocale(kCzechLocale)) return;
    TempDir directory;
    Receiver receiver({"-d", "-p", "0", "-f", "./sys*"}, directory.Path(), {}, kCzechLocale);
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    UdpSender sender(port);
    sender.Send("ahoj");
    ASSERT_TRUE(receiver.WaitForMessage("|ahoj"));

    // The day may change while the test runs: one of the days between.
    std::vector<std::pair<std::string, std::string>> days;  // the date text, the file's name
    for (auto when = receiver.StartedAt() - 1s; when < Clock::now() + 1s; when += 1s) {
        std::pair<std::string, std::string> day{CzechDate(when), "sys" + LocalText(when, "%d%m%Y") + ".LOG"};
        if (std::find(days.begin(), days.end(), day) == days.end()) days.push_back(day);
    }
    const std::string messages = receiver.Messages();
    const std::vector<std::string> files = directory.Contents();
    bool stamped = false;
    bool named = false;
    for (const auto& [date, name] : days) {
        stamped = stamped || messages.find(" " + date + " ") != std::string::npos;
        named = named || std::find(files.begin(), files.end(), name) != files.end();
    }
    EXPECT_TRUE(stamped) << messages;
    EXPECT_TRUE(named) << ::testing::PrintToString(files);
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif

// 11 January and 1 November read 11.1.2026 and 1.11.2026 in Czech: the
// same digits once the points are gone. Each day still gets its own file;
// the stamps stay as the locale writes them. The receiver runs once on
// each day, on a clock set to it.
TEST(ProtocolFile, CzechDaysOfTheSameDigitsGetFilesOfTheirOwn) {
    constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    if (UnderWine()) GTEST_SKIP() << "the set clock is a preloaded library of this platform";
    if (kSanitizer) GTEST_SKIP() << "the set clock cannot be preloaded before a sanitizer's runtime";
    ASSERT_TRUE(std::filesystem::exists(kFakeTimeLibrary)) << "apt-get install faketime";
    if (!RequireLocale(kCzechLocale)) return;
    TempDir directory;
    const std::pair<const char*, const char*> days[] = {{"@2026-01-11 12:00:00", " 11.1.2026 12:00:"},
                                                        {"@2026-11-01 12:00:00", " 1.11.2026 12:00:"}};
    for (const auto& [clock, stamp] : days) {
        Receiver receiver({"-d", "-p", "0", "-f", "./s*"}, directory.Path(), [&](ChildOptions& options) {
            for (auto& [name, value] : options.environment) {
                if (name == "LC_ALL") value = kCzechLocale;
            }
            options.environment.push_back({"LD_PRELOAD", kFakeTimeLibrary});
            options.environment.push_back({"FAKETIME", clock});
            options.environment.push_back({"FAKETIME_DONT_FAKE_MONOTONIC", "1"});
        });
        std::uint16_t port = receiver.Started();
        ASSERT_NE(port, 0);
        UdpSender sender(port);
        sender.Send("ahoj");
        ASSERT_TRUE(receiver.WaitForMessage("|ahoj"));
        EXPECT_NE(receiver.Messages().find(stamp), std::string::npos) << receiver.Messages();
        EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    }
    EXPECT_EQ(directory.Contents(), (std::vector<std::string>{"s01112026.LOG", "s11012026.LOG"}));
}

// The system's time zone changed while the receiver runs (TZ unset, the
// zone file replaced): the stamps and the file's name follow within a
// minute. The receiver's clock starts ten seconds before a full minute, in
// a zone two hours east of UTC, and the zone then becomes five hours west
// of it, which also moves the date back by one day.
TEST(ProtocolFile, FollowsANewSystemTimeZone) {
    constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    if (UnderWine()) GTEST_SKIP() << "the system's zone under Wine is the host's; the set clock is a preloaded library";
    if (kSanitizer) GTEST_SKIP() << "the set clock cannot be preloaded before a sanitizer's runtime";
    ASSERT_TRUE(std::filesystem::exists(kFakeTimeLibrary)) << "apt-get install faketime";
    if (!std::filesystem::exists("/etc/localtime")) GTEST_SKIP() << "this machine has no /etc/localtime to stand in for";
    if (!RequireGermanSettings()) return;
    TempDir directory;
    const std::filesystem::path zone = directory.Path() / "zone";
    std::filesystem::copy_file("/usr/share/zoneinfo/Etc/GMT-2", zone);
    std::optional<Receiver> receiver;
    try {
        receiver.emplace(std::vector<std::string>{"-d", "-p", "0", "-f", "./sys*"}, directory.Path(),
                         [&](ChildOptions& options) {
                             options.systemZoneFile = zone.string();
                             options.environment.push_back({"LD_PRELOAD", kFakeTimeLibrary});
                             // Read in the zone at the start: 22:59:50 UTC.
                             options.environment.push_back({"FAKETIME", "@2026-06-02 00:59:50"});
                             options.environment.push_back({"FAKETIME_DONT_FAKE_MONOTONIC", "1"});
                         });
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << "a zone file of the receiver's own needs root: " << error.what();
    }
    std::uint16_t port = receiver->Started();
    ASSERT_NE(port, 0);
    UdpSender sender(port);
    sender.Send("vorher");
    ASSERT_TRUE(receiver->WaitForMessage("|vorher"));
    EXPECT_NE(receiver->Messages().find(" 02.06.2026 0"), std::string::npos) << receiver->Messages();

    // Written in place: the receiver sees the same file with new contents
    // and a new time, as after a copy over it.
    const auto written = std::filesystem::last_write_time(zone);
    std::filesystem::copy_file("/usr/share/zoneinfo/Etc/GMT+5", zone, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::last_write_time(zone, written - std::chrono::hours(1));
    // Within a minute of the clock; a busy machine may take longer to get
    // there.
    const auto deadline = Clock::now() + 90s;
    bool followed = false;
    for (int n = 0; !followed && Clock::now() < deadline; ++n) {
        sender.Send("nachher " + std::to_string(n));
        followed = receiver->WaitForMessage("|nachher " + std::to_string(n)) &&
                   receiver->Messages().find(" 01.06.2026 18:") != std::string::npos;
        if (!followed) std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(followed) << receiver->Messages();
    EXPECT_EQ(receiver->Stop(), ExitResult::Code(99));
    EXPECT_EQ(directory.Contents(), (std::vector<std::string>{"sys01062026.LOG", "sys02062026.LOG", "zone"}));
    EXPECT_NE(ReadFile(directory / "sys01062026.LOG").find(" 01.06.2026 18:"), std::string::npos);
}

// ---- a "*" in a directory name ---------------------------------------------

// The directories made are those of the name as written, but none named
// with the "*" (Windows cannot hold one): where the dated directory is
// missing, the open fails at start as for any missing directory, and only
// the parents are left behind.
TEST(ProtocolFile, StarInADirectoryNameMakesOnlyItsParents) {
    if (!RequireGermanSettings()) return;
    TempDir directory;
    Finished run = RunToEnd({"-p", "0", "-f", directory / "logs/a*b/x.log"}, directory.Path());
    EXPECT_EQ(run.exit, ExitResult::Code(1));
    EXPECT_TRUE(run.output.ends_with("\r\n\r\nException EInOutError in Modul " + ProgramFileName() +
                                     " bei 0000000A.\nUngültiger Dateiname.\r\n"))
        << run.output;
    EXPECT_EQ(directory.Contents(), std::vector<std::string>{"logs"});
}

// Where the dated directory is there, the file is opened in it; neither
// the start nor the look before each line makes the directory named with
// the "*".
TEST(ProtocolFile, StarInADirectoryNameOpensTheDatedDirectory) {
    if (!RequireGermanSettings()) return;
    TempDir directory;
    // The directories of today and, should midnight pass during the test,
    // of tomorrow.
    std::vector<std::string> logNames;
    for (Clock::time_point when : {Clock::now(), Clock::now() + 1min}) {
        const std::string dated = "logs/a" + GermanFileNameDate(when) + "b";
        std::filesystem::create_directories(directory.Path() / dated);
        logNames.push_back(directory / (dated + "/x.log"));
    }
    Receiver receiver({"-p", "0", "-f", directory / "logs/a*b/x.log"}, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    UdpSender sender(port);
    sender.Send("Meldung");
    ASSERT_TRUE(receiver.WaitForMessage("|Meldung"));
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
    bool written = false;
    for (const std::string& logName : logNames) {
        written = written || ReadFile(logName).find(MessageLine(sender.LocalPort(), "Meldung")) != std::string::npos;
    }
    EXPECT_TRUE(written) << ::testing::PrintToString(directory.Contents());
    for (const std::string& name : directory.Contents()) EXPECT_EQ(name.find('*'), std::string::npos) << name;
}

// ---- what stands at the name ----------------------------------------------

// Something other than a regular file planted at the protocol file's name,
// as anyone who may write to its directory can plant it.
struct PlantedCase {
    const char* name;
    enum Kind { FifoWithoutReader, FifoWithReader, ForeignLink, OwnLink } kind;
};
void PrintTo(const PlantedCase& value, std::ostream* out) { *out << value.name; }

class PlantedAtTheNameTest : public ::testing::TestWithParam<PlantedCase> {};

// A FIFO would hold the open until someone reads it, or take the lines
// into another program; a link of another user would send them into a file
// of that user's choosing. Both end the start in the error report, at once;
// a link of the receiver's own user is followed.
TEST_P(PlantedAtTheNameTest, OnlyARegularFileOrAnOwnLinkIsOpened) {
    if (UnderWine()) GTEST_SKIP() << "FIFOs and the owners of symbolic links are POSIX matters";
    if (!RequireGermanSettings()) return;
    constexpr int kOtherUser = 65534;  // nobody
    TempDir directory;
    const std::string name = directory / "planted.log";
    const std::string target = directory / "target.log";
    const PlantedCase::Kind kind = GetParam().kind;
    Fifo fifo(kind == PlantedCase::FifoWithoutReader || kind == PlantedCase::FifoWithReader ? name
                                                                                              : directory / "unused");
    if (kind == PlantedCase::FifoWithoutReader || kind == PlantedCase::FifoWithReader) {
        ASSERT_TRUE(fifo.Made());
        if (kind == PlantedCase::FifoWithReader) {
            ASSERT_TRUE(fifo.OpenReader());
        }
    } else if (!MakeSymbolicLink(target, name, kind == PlantedCase::OwnLink ? -1 : kOtherUser)) {
        GTEST_SKIP() << "a link owned by another user needs root to make";
    }

    if (kind == PlantedCase::OwnLink) {
        Receiver receiver({"-p", "0", "-f", name}, directory.Path());
        ASSERT_NE(receiver.Started(), 0);
        EXPECT_TRUE(ReadFile(target).starts_with("\r\n\r\n  >>SysLog Server")) << "the link was not followed";
        EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
        return;
    }
    Finished run = RunToEnd({"-p", "0", "-f", name}, directory.Path());
    EXPECT_EQ(run.exit, ExitResult::Code(1));
    EXPECT_TRUE(run.output.ends_with("\r\n\r\nException EInOutError in Modul " + ProgramFileName() +
                                     " bei 0000000A.\nDateizugriff verweigert.\r\n"))
        << run.output;
    EXPECT_EQ(fifo.ReadAvailable(), "") << "the FIFO got lines";
    EXPECT_FALSE(std::filesystem::exists(DiskPath(target))) << "the foreign link was followed";
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedAtTheNameTest,
                         ::testing::Values(PlantedCase{"FifoWithoutReader", PlantedCase::FifoWithoutReader},
                                           PlantedCase{"FifoWithReader", PlantedCase::FifoWithReader},
                                           PlantedCase{"LinkOfAnotherUser", PlantedCase::ForeignLink},
                                           PlantedCase{"LinkOfItsOwnUser", PlantedCase::OwnLink}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- links among the directories ------------------------------------------

// A symbolic link as a directory of the name, planted by another user where
// a directory was (or was to be made), before the start or after a
// clean-up removed the directory while the receiver ran.
struct LinkedDirectoryCase {
    const char* name;
    bool foreign;     // the link belongs to another user; else to the receiver's
    bool atRunTime;   // planted in place of a directory removed while it runs
};
void PrintTo(const LinkedDirectoryCase& value, std::ostream* out) { *out << value.name; }

class LinkedDirectoryTest : public ::testing::TestWithParam<LinkedDirectoryCase> {};

// Another user's link leads neither the lines nor a directory the receiver
// makes into a place of that user's choosing: the open is refused as for a
// link at the name itself (at start the error report, at run time the
// operator's notice). The receiver's own link is followed, and a directory
// missing behind it is made.
TEST_P(LinkedDirectoryTest, OnlyAnOwnLinkLeadsTheFile) {
    if (UnderWine()) GTEST_SKIP() << "the owners of symbolic links are a POSIX matter";
    if (!RequireGermanSettings()) return;
    constexpr int kOtherUser = 65534;  // nobody
    const LinkedDirectoryCase& params = GetParam();
    TempDir directory;
    std::filesystem::create_directory(directory.Path() / "elsewhere");
    const std::string linked = directory / "logs";
    const std::string logName = directory / "logs/sub/x.log";
    const std::vector<std::string> arguments = {"-p", "0", "-f", logName};
    auto plant = [&] { return MakeSymbolicLink(directory / "elsewhere", linked, params.foreign ? kOtherUser : -1); };

    if (!params.atRunTime) {
        if (!plant()) GTEST_SKIP() << "a link owned by another user needs root to make";
        if (params.foreign) {
            Finished run = RunToEnd(arguments, directory.Path());
            EXPECT_EQ(run.exit, ExitResult::Code(1));
            EXPECT_TRUE(run.output.ends_with("\r\n\r\nException EInOutError in Modul " + ProgramFileName() +
                                             " bei 0000000A.\nDateizugriff verweigert.\r\n"))
                << run.output;
            EXPECT_TRUE(std::filesystem::is_empty(directory.Path() / "elsewhere")) << "the foreign link was followed";
            return;
        }
        Receiver receiver(arguments, directory.Path());
        ASSERT_NE(receiver.Started(), 0);
        EXPECT_TRUE(ReadFile(directory / "elsewhere/sub/x.log").starts_with("\r\n\r\n  >>SysLog Server"))
            << "the link was not followed";
        EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
        return;
    }

    Receiver receiver(arguments, directory.Path());
    std::uint16_t port = receiver.Started();
    ASSERT_NE(port, 0);
    UdpSender sender(port);
    sender.Send("vorher");
    ASSERT_TRUE(WaitForFileText(logName, MessageLine(sender.LocalPort(), "vorher")));
    // No line comes between the removal and the link: the receiver finds
    // the link in the directory's place.
    std::filesystem::remove_all(directory.Path() / "logs");
    if (!plant()) GTEST_SKIP() << "a link owned by another user needs root to make";
    sender.Send("nachher");
    ASSERT_TRUE(receiver.WaitForMessage("|nachher"));
    if (params.foreign) {
        EXPECT_TRUE(receiver.Process().WaitForText(
            "  >>Schreiben in die Protokolldatei " + logName + " fehlgeschlagen: Dateizugriff verweigert", kWait))
            << receiver.Output();
        EXPECT_TRUE(std::filesystem::is_empty(directory.Path() / "elsewhere")) << "the foreign link was followed";
    } else {
        EXPECT_TRUE(WaitForFileText(directory / "elsewhere/sub/x.log", MessageLine(sender.LocalPort(), "nachher")));
    }
    EXPECT_EQ(receiver.Stop(), ExitResult::Code(99));
}

INSTANTIATE_TEST_SUITE_P(Table, LinkedDirectoryTest,
                         ::testing::Values(LinkedDirectoryCase{"ForeignAtStart", true, false},
                                           LinkedDirectoryCase{"OwnAtStart", false, false},
                                           LinkedDirectoryCase{"ForeignForARemovedDirectory", true, true},
                                           LinkedDirectoryCase{"OwnForARemovedDirectory", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A receiver of a user of its own, in a directory everyone may write to:
// root's link and its own user's are followed, a third user's is not.
struct LinkOwnerCase {
    const char* name;
    int owner;  // -1: root (the test's user)
    bool followed;
};
void PrintTo(const LinkOwnerCase& value, std::ostream* out) { *out << value.name; }

class LinkOwnerTest : public ::testing::TestWithParam<LinkOwnerCase> {};

constexpr int kReceiverUser = 64124;

TEST_P(LinkOwnerTest, AReceiverOfAnotherUserFollowsRootsAndItsOwn) {
    if (UnderWine()) GTEST_SKIP() << "the owners of symbolic links are a POSIX matter";
    if (!RequireGermanSettings()) return;
    const LinkOwnerCase& params = GetParam();
    TempDir directory;
    const auto everyone = std::filesystem::perms::all;
    std::filesystem::permissions(directory.Path(), everyone);
    std::filesystem::create_directory(directory.Path() / "elsewhere");
    std::filesystem::permissions(directory.Path() / "elsewhere", everyone);
    if (!MakeSymbolicLink(directory / "elsewhere", directory / "logs", params.owner)) {
        GTEST_SKIP() << "a link owned by another user needs root to make";
    }
    const std::vector<std::string> arguments = {"-p", "0", "-f", directory / "logs/x.log"};
    auto asReceiverUser = [](ChildOptions& options) { options.userId = kReceiverUser; };
    if (!params.followed) {
        Finished run;
        try {
            run = RunToEnd(arguments, directory.Path(), asReceiverUser);
        } catch (const std::runtime_error& error) {
            GTEST_SKIP() << "starting the receiver as another user needs root: " << error.what();
        }
        EXPECT_EQ(run.exit, ExitResult::Code(1));
        EXPECT_TRUE(run.output.ends_with("\nDateizugriff verweigert.\r\n")) << run.output;
        EXPECT_TRUE(std::filesystem::is_empty(directory.Path() / "elsewhere")) << "the link was followed";
        return;
    }
    std::optional<Receiver> receiver;
    try {
        receiver.emplace(arguments, directory.Path(), asReceiverUser);
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << "starting the receiver as another user needs root: " << error.what();
    }
    ASSERT_NE(receiver->Started(), 0);
    EXPECT_TRUE(ReadFile(directory / "elsewhere/x.log").starts_with("\r\n\r\n  >>SysLog Server"))
        << "the link was not followed";
    EXPECT_EQ(receiver->Stop(), ExitResult::Code(99));
}

INSTANTIATE_TEST_SUITE_P(Table, LinkOwnerTest,
                         ::testing::Values(LinkOwnerCase{"Root", -1, true},
                                           LinkOwnerCase{"ItsOwnUser", kReceiverUser, true},
                                           LinkOwnerCase{"AThirdUser", kReceiverUser + 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
