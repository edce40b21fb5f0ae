#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "logfile/LogFile.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "program/CommandLine.h"
#include "program/DateTimeText.h"
#include "program/ProgramState.h"

namespace fs = std::filesystem;

namespace {

platform::LocalDateTime Day(int day, int hour = 12) {
    platform::LocalDateTime moment;
    moment.year = 2002;
    moment.month = 6;
    moment.day = day;
    moment.hour = hour;
    moment.minute = 5;
    moment.second = 9;
    return moment;
}

// The cases write paths with "/"; the platform's own separator takes its place.
std::string Native(std::string path) {
    std::replace(path.begin(), path.end(), '/', platform::DirectorySeparator());
    return path;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A protocol file in a directory of its own, German formats, a clock the
// test sets, and a known command line.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A parameterised test's name holds "/" ("Name/3"); as a path that
        // would be a folder in a folder, and only the inner one removed.
        std::string testName = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(testName.begin(), testName.end(), '/', '-');
        directory_ = fs::temp_directory_path() /
                     ("qdsyslog-logfile-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                      testName);
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        previousDirectory_ = fs::current_path();
        fs::current_path(directory_);
        SetFormatsForTesting("%d.%m.%Y", "%H:%M:%S");
        SetDay(19);
        StartTime = Day(19, 8);
        SetCommandLine("/opt/q/qdsyslog32", {"-f", "x"});
        ResetLogFileForTesting();
    }
    void TearDown() override {
        ResetLogFileForTesting();
        SetClockForTesting(nullptr);
        fs::current_path(previousDirectory_);
        fs::remove_all(directory_);
    }
    void SetDay(int day) {
        today_ = day;
        SetClockForTesting([this] { return Day(today_); });
    }
    std::string Path(const std::string& relative) const { return (directory_ / Native(relative)).string(); }
    void Open(const std::string& base) {
        LogBaseName = base;
        FOpenLogFile(FCheckLogName(LogBaseName));
    }

    fs::path directory_;
    fs::path previousDirectory_;
    std::atomic<int> today_{19};
};

const char* const Header =
    "\r\n"
    "\r\n"
    "  >>SysLog Server, Version 1.0.0.0\r\n"
    "  >>Copyright (c) 2026 die qdsyslog32-Entwickler\r\n"
    "  >>/opt/q/qdsyslog32 gestartet am 19.06.2002 um 08:05:09\r\n"
    "\r\n"
    "  >>Parameterliste:\r\n"
    "  >>/opt/q/qdsyslog32\r\n"
    "  >>-f\r\n"
    "  >>x\r\n"
    "\r\n";

struct NameCase {
    const char* base;      // relative to the test's directory
    const char* expected;  // the same
    const char* created;   // a directory that must exist afterwards, or ""
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.base; }

class NameTest : public LogFileTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameTest, ComputesTheNameForTheDate) {
    const NameCase& c = GetParam();
    EXPECT_EQ(FCheckLogName(Path(c.base)), Path(c.expected));
    if (*c.created) {
        EXPECT_TRUE(fs::is_directory(Path(c.created)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameTest,
    ::testing::Values(NameCase{"log.txt", "log.txt", ""}, NameCase{"logs/sys*", "logs/sys19062002.LOG", "logs"},
                      NameCase{"a/b/c/x.log", "a/b/c/x.log", "a/b/c"}, NameCase{"s*-*.txt", "s19062002-19062002.txt", ""},
                      // the extension test sees the "*", not the date
                      NameCase{"sys.*", "sys.19062002", ""}, NameCase{"logs/", "logs/.LOG", "logs"},
                      // a point in a directory is no extension of the file
                      NameCase{"v1.2/sys", "v1.2/sys.LOG", "v1.2"},
                      NameCase{"d*/x.log", "d19062002/x.log", ""}));

TEST_F(LogFileTest, NameWithoutDirectoryIsRefused) {
    for (std::string base : {"log.txt", "", "nosuchdir/x.log", "sys*"}) {
        base = Native(base);
        try {
            FCheckLogName(base);
            ADD_FAILURE() << "accepted '" << base << "'";
        } catch (const EInOutError&) {
            ADD_FAILURE() << "wrong kind for '" << base << "'";
        } catch (const Exception& error) {
            EXPECT_STREQ(error.what(), "Das Verzeichnis kann nicht erstellt werden");
        }
    }
    // a relative directory that exists is fine, and so is one of two characters
    fs::create_directory("logs");
    for (const char* name : {"logs/x.log", "ab/x.log", "/x.log", "./x.log"}) {
        EXPECT_EQ(FCheckLogName(Native(name)), Native(name));
    }
}

TEST_F(LogFileTest, OpenFailsWithTheCauseCode) {
    struct OpenCase {
        std::string base;
        int code;
    };
    fs::create_directory(Path("adir.log"));
    SetFormatsForTesting("%m/%d/%y", "%H:%M:%S");  // a "/" in the date acts as a separator
    std::vector<OpenCase> cases = {{Path("slash/x*.log"), InOutCode::PathNotFound},
                                   {Native("ab/x.log"), InOutCode::PathNotFound},
                                   {Path("adir.log"), InOutCode::AccessDenied}};
    for (const OpenCase& c : cases) {
        ResetLogFileForTesting();
        try {
            Open(c.base);
            ADD_FAILURE() << "opened " << c.base;
        } catch (const EInOutError& error) {
            EXPECT_EQ(error.ErrorCode(), c.code) << c.base;
            EXPECT_EQ(CurrentLogFileName(), FCheckLogName(c.base)) << "the name is kept before the open";
        }
    }
}

// A directory removed between the directory test and the open (a clean-up
// job at work) is made again by the directory rule, and the open succeeds;
// where making it again cannot help, the open's error stands as it was.
TEST_F(LogFileTest, OpenMakesARemovedDirectoryAgain) {
    struct RemovedCase {
        std::string base;
        const char* removed;  // relative to the test's directory
        int code;             // 0: the file is opened
    };
    fs::create_directory("rel");
    const std::vector<RemovedCase> cases = {
        {Path("logs/x.log"), "logs", 0},
        {Path("deep/logs/x.log"), "deep", 0},
        // Neither the dated directory nor one named with the "*" is made,
        // only the parent.
        {Path("gone/*/x.log"), "gone", InOutCode::PathNotFound},
        // A relative name's first directory, there when the name was
        // checked, is made again like any other.
        {Native("rel/x.log"), "rel", 0},
    };
    for (const RemovedCase& c : cases) {
        ResetLogFileForTesting();
        LogBaseName = c.base;
        const std::string name = FCheckLogName(LogBaseName);
        fs::remove_all(Path(c.removed));
        try {
            FOpenLogFile(name);
            EXPECT_EQ(c.code, 0) << "opened " << c.base;
            EXPECT_EQ(ReadFile(name), Header) << c.base;
        } catch (const EInOutError& error) {
            EXPECT_EQ(error.ErrorCode(), c.code) << c.base;
            EXPECT_STREQ(error.what(), "Ungültiger Dateiname") << c.base;
        }
    }
}

TEST_F(LogFileTest, HeaderLinesTrailerByteForByte) {
    Open(Path("sys*"));
    FWriteLogFile("<<10.1.2.3:1024>> |abc");
    FWriteLogFile(std::string("<<10.1.2.3:1024>> |\0\xe4\r\n", 23));
    FCloseLogFile(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    std::string name = Path("sys19062002.LOG");
    EXPECT_EQ(ReadFile(name), std::string(Header) + "<<10.1.2.3:1024>> |abc\r\n" +
                                  std::string("<<10.1.2.3:1024>> |\0\xe4\r\n\r\n", 25) +
                                  "\r\n  >>Naechste Protokolldatei = " + name + "\r\n");
}

TEST_F(LogFileTest, AppendsToAnExistingFileWithANewHeader) {
    std::ofstream(Path("old.log"), std::ios::binary) << "earlier\r\n";
    Open(Path("old.log"));
    FWriteLogFile("line");
    EXPECT_EQ(ReadFile(Path("old.log")), "earlier\r\n" + std::string(Header) + "line\r\n");
}

TEST_F(LogFileTest, SecondWriterIsRefusedWhileReadersGoOn) {
    Open(Path("shared.log"));
    try {
        platform::OutputFile::OpenForAppend(Path("shared.log"));
        ADD_FAILURE() << "a second writer opened the file";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode(), InOutCode::SharingViolation);
        EXPECT_STREQ(error.what(), "E/A-Fehler 32");
    }
    FWriteLogFile("still mine");
    EXPECT_NE(ReadFile(Path("shared.log")).find("still mine\r\n"), std::string::npos);
}

// A device is no protocol file, even one reached through an own link: the
// open is refused. (A full disk is a full file system in
// tests/stress/MachineFaultTest.cpp, which this device once stood in for.)
TEST_F(LogFileTest, DeviceAtTheNameIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device at a path of the file system";
#endif
    fs::create_symlink("/dev/full", Path("full.log"));
    try {
        Open(Path("full.log"));
        ADD_FAILURE() << "a device was opened as the protocol file";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode(), InOutCode::AccessDenied);
        EXPECT_STREQ(error.what(), "Dateizugriff verweigert");
    }
}

TEST_F(LogFileTest, FirstLineOfANewDayChangesFiles) {
    Open(Path("sys*.log"));
    FWriteLogFile("day one");
    SetDay(20);
    FWriteLogFile("day two");
    std::string first = Path("sys19062002.log");
    std::string second = Path("sys20062002.log");
    EXPECT_EQ(ReadFile(first),
              std::string(Header) + "day one\r\n\r\n  >>Naechste Protokolldatei = " + second + "\r\n");
    EXPECT_EQ(ReadFile(second), std::string(Header) + "day two\r\n");
    EXPECT_EQ(CurrentLogFileName(), second);
}

TEST_F(LogFileTest, ChangeNoticedInsideAHeaderGivesTheNewFileAWholeHeaderFirst) {
    // The date moves on while the fourth header line is written.
    std::atomic<int> readings{0};
    SetClockForTesting([&readings] { return Day(++readings <= 4 ? 19 : 20); });
    Open(Path("sys*.log"));
    FWriteLogFile("message");
    std::string header(Header);
    std::size_t thirdLineEnd = 0;
    for (int line = 0; line < 3; ++line) thirdLineEnd = header.find("\r\n", thirdLineEnd) + 2;
    std::string second = Path("sys20062002.log");
    EXPECT_EQ(ReadFile(Path("sys19062002.log")),
              header.substr(0, thirdLineEnd) + "\r\n  >>Naechste Protokolldatei = " + second + "\r\n");
    EXPECT_EQ(ReadFile(second), header + header.substr(thirdLineEnd) + "message\r\n");
}

// A group places each line as FWriteLogFile places it alone: the date
// moves on between two of its lines, so the earlier lines go into the old
// file before its trailer and the rest follow the new file's header; the
// trace lines come back in their place behind each caller's own text.
TEST_F(LogFileTest, GroupChangesFilesBetweenItsLinesAsSingleLinesDo) {
    Open(Path("sys*.log"));
    ShowSysInfo = true;
    std::string console;
    LogFileGroup group;
    for (const char* text : {"eins", "zwei"}) {
        console += std::string("<") + text + ">\r\n";
        group.Add(text, &console);
    }
    SetDay(20);
    console += "<drei>\r\n";
    group.Add("drei", &console);
    group.Write();
    ShowSysInfo = false;

    const std::string first = Path("sys19062002.log");
    const std::string second = Path("sys20062002.log");
    EXPECT_EQ(ReadFile(first), std::string(Header) + "eins\r\nzwei\r\n\r\n  >>Naechste Protokolldatei = " + second + "\r\n");
    EXPECT_EQ(ReadFile(second), std::string(Header) + "drei\r\n");
    std::string expected = "<eins>\r\n  >>FCheckLogName.Result:" + first + "\r\n<zwei>\r\n  >>FCheckLogName.Result:" +
                           first + "\r\n<drei>\r\n  >>FCheckLogName.Result:" + second +
                           "\r\n  >>FOpenLogFile.LogFileName:" + second + "\r\n";
    for (int line = 0; line < 11; ++line) expected += "  >>FCheckLogName.Result:" + second + "\r\n";
    EXPECT_EQ(console, expected);
}

// A change of files that fails inside a group: the group's earlier lines
// are in the old file before its trailer, the failing line is lost, and a
// later line of the group opens the new file once it can.
TEST_F(LogFileTest, GroupKeepsItsEarlierLinesWhenAChangeOfFilesFails) {
    fs::create_directory(Path("19062002"));
    Open(Path("*/x.log"));
    std::string console;
    LogFileGroup group;
    group.Add("day one", &console);
    SetDay(20);  // the next day's directory is missing: the open fails
    EXPECT_THROW(group.Add("lost", &console), EInOutError);
    fs::create_directory(Path("20062002"));
    group.Add("day two", &console);
    group.Write();
    EXPECT_EQ(ReadFile(Path("19062002/x.log")), std::string(Header) + "day one\r\n\r\n  >>Naechste Protokolldatei = " +
                                                    Path("20062002/x.log") + "\r\n");
    EXPECT_EQ(ReadFile(Path("20062002/x.log")), std::string(Header) + "day two\r\n");
}

TEST_F(LogFileTest, FailedReopenIsTriedAgainAtTheNextLine) {
    // Each day's file lives in a directory named after the date; the second
    // day's directory is missing at first.
    fs::create_directory(Path("19062002"));
    Open(Path("*/x.log"));
    FWriteLogFile("day one");
    SetDay(20);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            FWriteLogFile("lost");
            ADD_FAILURE() << "wrote without a file";
        } catch (const EInOutError& error) {
            EXPECT_EQ(error.ErrorCode(), InOutCode::PathNotFound);
        }
    }
    EXPECT_FALSE(LogFileIsOpen());
    fs::create_directory(Path("20062002"));
    FWriteLogFile("day two");
    EXPECT_EQ(ReadFile(Path("20062002/x.log")), std::string(Header) + "day two\r\n");
    EXPECT_EQ(ReadFile(Path("19062002/x.log")), std::string(Header) + "day one\r\n\r\n  >>Naechste Protokolldatei = " +
                                                    Path("20062002/x.log") + "\r\n");
}

// ---- the open file moved away under the receiver ---------------------------

// What an operator or a clean-up job does to the open file while lines flow.
struct MoveCase {
    const char* what;
    void (*act)(const fs::path& directory);
    // The old file afterwards, where it can still be read.
    const char* oldPlace;
    // What the name held before the receiver opened it anew.
    const char* foundAtTheName;
};

const MoveCase MoveCases[] = {
    {"file removed", [](const fs::path& d) { fs::remove(d / "logs" / "x.log"); }, nullptr, ""},
    {"file renamed", [](const fs::path& d) { fs::rename(d / "logs" / "x.log", d / "logs" / "x.log.1"); },
     "logs/x.log.1", ""},
    {"file replaced",
     [](const fs::path& d) {
         fs::rename(d / "logs" / "x.log", d / "x.old");
         std::ofstream(d / "logs" / "x.log", std::ios::binary) << "fremd\r\n";
     },
     "x.old", "fremd\r\n"},
    {"directory removed", [](const fs::path& d) { fs::remove_all(d / "logs"); }, nullptr, ""},
};

void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.what; }

class MovedFileTest : public LogFileTest, public ::testing::WithParamInterface<MoveCase> {
protected:
    // The old file holds its lines and the trailer that names the name
    // opened anew, which holds the rest behind a whole header.
    void ExpectEndedAndOpenedAnew(const std::string& before, const std::string& after) {
        const MoveCase& c = GetParam();
        const std::string name = Path("logs/x.log");
        if (c.oldPlace != nullptr) {
            EXPECT_EQ(ReadFile(Path(c.oldPlace)),
                      std::string(Header) + before + "\r\n  >>Naechste Protokolldatei = " + name + "\r\n");
        }
        EXPECT_EQ(ReadFile(name), c.foundAtTheName + std::string(Header) + after);
        EXPECT_EQ(CurrentLogFileName(), name);
    }
};

TEST_P(MovedFileTest, NextLineOpensTheNameAnew) {
#ifdef _WIN32
    GTEST_SKIP() << "the open file's sharing mode keeps its name in place";
#endif
    Open(Path("logs/x.log"));
    FWriteLogFile("vorher");
    GetParam().act(directory_);
    FWriteLogFile("nachher 1");
    FWriteLogFile("nachher 2");
    ExpectEndedAndOpenedAnew("vorher\r\n", "nachher 1\r\nnachher 2\r\n");
}

TEST_P(MovedFileTest, NextGroupOpensTheNameAnewBeforeItsFirstLine) {
#ifdef _WIN32
    GTEST_SKIP() << "the open file's sharing mode keeps its name in place";
#endif
    Open(Path("logs/x.log"));
    std::string console;
    LogFileGroup group;
    group.Add("vorher", &console);
    group.Write();
    GetParam().act(directory_);
    group.Add("nachher 1", &console);
    group.Add("nachher 2", &console);
    group.Write();
    ExpectEndedAndOpenedAnew("vorher\r\n", "nachher 1\r\nnachher 2\r\n");
    EXPECT_EQ(console, "");
}

INSTANTIATE_TEST_SUITE_P(Moves, MovedFileTest, ::testing::ValuesIn(MoveCases),
                         [](const ::testing::TestParamInfo<MoveCase>& info) {
                             std::string name = info.param.what;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// The look before the next line makes the directory the file was opened
// in again, and the name's directories above the "*", never one named
// with it.
TEST_F(LogFileTest, RemovedDatedDirectoryIsMadeAgainButNoneNamedWithTheStar) {
#ifdef _WIN32
    GTEST_SKIP() << "the open file's sharing mode keeps its directory in place";
#endif
    fs::create_directories(Path("logs/19062002"));
    Open(Path("logs/*/x.log"));
    fs::remove_all(Path("logs"));
    FWriteLogFile("nachher");
    EXPECT_EQ(ReadFile(Path("logs/19062002/x.log")), std::string(Header) + "nachher\r\n");
    EXPECT_FALSE(fs::exists(Path("logs/*")));
}

// A file still at its name is kept: no trailer, no second header.
TEST_F(LogFileTest, FileLeftInPlaceIsKept) {
    Open(Path("logs/x.log"));
    std::string console;
    LogFileGroup group;
    for (const char* text : {"eins", "zwei"}) {
        group.Add(text, &console);
        group.Write();
        FWriteLogFile(text);
    }
    EXPECT_EQ(ReadFile(Path("logs/x.log")), std::string(Header) + "eins\r\neins\r\nzwei\r\nzwei\r\n");
}

// ---- the line's stamp and its file ------------------------------------------

// Stamps a line with the moment it is placed at, as a message line with -d.
class StampedLine final : public LineMaker {
public:
    explicit StampedLine(std::string text) : text_(std::move(text)) {}
    void AppendLine(std::string& out, const platform::LocalDateTime& moment) const override {
        out += std::to_string(moment.day) + "." + std::to_string(moment.hour) + " " + text_;
    }

private:
    std::string text_;
};

// Midnight passes right after the moment a line is placed at: the line
// still goes to the file of the date in its stamp, and the next line to the
// next day's file. Readings of the clock that the line does not use would
// show here as a line stamped 19.23 in the file of the 20th.
TEST_F(LogFileTest, LineIsStampedWithTheMomentThatChoseItsFile) {
    Open(Path("sys*.log"));
    std::atomic<int> readings{0};
    std::atomic<bool> armed{false};
    SetClockForTesting([&] {
        if (!armed) return Day(19);
        return ++readings == 1 ? Day(19, 23) : Day(20, 0);
    });
    std::string console;
    LogFileGroup group;
    armed = true;
    group.Add(StampedLine("letzte"), &console);
    group.Add(StampedLine("erste"), &console);
    group.Write();
    const std::string second = Path("sys20062002.log");
    EXPECT_EQ(ReadFile(Path("sys19062002.log")),
              std::string(Header) + "19.23 letzte\r\n\r\n  >>Naechste Protokolldatei = " + second + "\r\n");
    EXPECT_EQ(ReadFile(second), std::string(Header) + "20.0 erste\r\n");
}

// The line is read at 23:00 of the 20th and changes files; midnight
// passes while the 20th's header is written, which moves on to the 21st's
// file. The line then belongs there, with a reading of its own: never a
// stamp of the 20th in the file of the 21st.
TEST_F(LogFileTest, HeaderCrossingMidnightGivesTheLineAReadingOfTheNewDay) {
    Open(Path("sys*.log"));
    std::atomic<int> readings{0};
    SetClockForTesting([&readings] { return ++readings <= 3 ? Day(20, 23) : Day(21, 0); });
    std::string console;
    LogFileGroup group;
    group.Add(StampedLine("erste"), &console);
    group.Write();
    const std::string header(Header);
    std::size_t secondLineEnd = header.find("\r\n", header.find("\r\n") + 2) + 2;
    const std::string twentieth = Path("sys20062002.log");
    const std::string twentyFirst = Path("sys21062002.log");
    EXPECT_EQ(ReadFile(twentieth),
              header.substr(0, secondLineEnd) + "\r\n  >>Naechste Protokolldatei = " + twentyFirst + "\r\n");
    EXPECT_EQ(ReadFile(twentyFirst), header + header.substr(secondLineEnd) + "21.0 erste\r\n");
}

// A change of the regional date format between two groups is a change of
// name for the next group, though the day is the same.
TEST_F(LogFileTest, ChangedDateFormatRenamesTheNextGroupsFile) {
    Open(Path("sys*.log"));
    LogFileGroup group;
    group.Add("eins", nullptr);
    group.Write();
    SetFormatsForTesting("%Y-%m-%d", "%H:%M:%S");
    group.Add("zwei", nullptr);
    group.Write();
    const std::string renamed = Path("sys2002-06-19.log");
    EXPECT_EQ(ReadFile(Path("sys19062002.log")),
              std::string(Header) + "eins\r\n\r\n  >>Naechste Protokolldatei = " + renamed + "\r\n");
    std::string header(Header);
    header.replace(header.find("19.06.2002"), 10, "2002-06-19");
    EXPECT_EQ(ReadFile(renamed), header + "zwei\r\n");
}

TEST_F(LogFileTest, StopWithoutAnOpenFileWritesNoTrailer) {
    fs::create_directory(Path("19062002"));
    Open(Path("*/x.log"));
    SetDay(20);
    EXPECT_THROW(FWriteLogFile("lost"), EInOutError);
    FCloseLogFile(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    fs::create_directory(Path("20062002"));
    FWriteLogFile("after the stop");
    EXPECT_FALSE(fs::exists(Path("20062002/x.log")));
}

TEST_F(LogFileTest, NoLineFollowsTheStopsTrailer) {
    Open(Path("stop.log"));
    FWriteLogFile("before");
    FCloseLogFile(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    FWriteLogFile("after");
    FCloseLogFile(std::chrono::steady_clock::now() + std::chrono::seconds(5));  // a second stop changes nothing
    EXPECT_EQ(ReadFile(Path("stop.log")),
              std::string(Header) + "before\r\n\r\n  >>Naechste Protokolldatei = " + Path("stop.log") + "\r\n");
}

class TextLines final : public LinesMaker {
public:
    explicit TextLines(std::vector<std::string> texts) : texts_(std::move(texts)) {}
    void AppendLines(std::string& out, std::vector<std::size_t>& lineEnds,
                     const platform::LocalDateTime& moment) const override {
        for (const std::string& text : texts_) {
            out += text + " " + std::to_string(moment.day) + "\r\n";
            lineEnds.push_back(out.size());
        }
    }

private:
    std::vector<std::string> texts_;
};

// Lines made before the group takes the file, and lines the file makes in
// one go for the moment that chose it, go whole into the file of their one
// reading of the clock: after
// the trailer and header of a change of date, after the group's look at the
// file's place, and nowhere once the stop has begun.
TEST_F(LogFileTest, MadeLinesGoWholeIntoTheFileOfTheirMoment) {
    Open(Path("sys*.log"));
    const std::string made = "eins\r\nzwei\r\n";
    const std::vector<std::size_t> madeEnds{6, 12};
    LogFileGroup group;
    ASSERT_TRUE(group.AddMade(made, madeEnds));
    group.Write();
    SetDay(20);
    ASSERT_TRUE(group.AddMade(TextLines({"drei", "vier"})));
    group.Write();
    const std::string first = Path("sys19062002.log");
    const std::string second = Path("sys20062002.log");
    EXPECT_EQ(ReadFile(first), std::string(Header) + "eins\r\nzwei\r\n\r\n  >>Naechste Protokolldatei = " + second + "\r\n");
    EXPECT_EQ(ReadFile(second), std::string(Header) + "drei 20\r\nvier 20\r\n");
#ifndef _WIN32  // there the open file's sharing mode keeps its name in place
    fs::rename(second, Path("moved.log"));
    ASSERT_TRUE(group.AddMade(made, madeEnds));
    group.Write();
    EXPECT_EQ(ReadFile(second), std::string(Header) + "eins\r\nzwei\r\n") << "the moved file was written on";
#endif
    FStopWriters();
    EXPECT_FALSE(group.AddMade(made, madeEnds));
    EXPECT_FALSE(group.AddMade(TextLines({"fuenf"})));
    group.Write();
    FCloseLogFile(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(ReadFile(second).find("fuenf"), std::string::npos);
    EXPECT_EQ(ReadFile(second).find("eins\r\nzwei\r\neins"), std::string::npos);
}

TEST_F(LogFileTest, ConcurrentWritersGiveWholeLinesOnly) {
    Open(Path("busy.log"));
    constexpr int Threads = 8;
    constexpr int Lines = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < Lines; ++i) FWriteLogFile("writer " + std::to_string(t) + " line " + std::to_string(i) +
                                                          " " + std::string(static_cast<std::size_t>(i % 300), 'x'));
        });
    }
    for (auto& writer : writers) writer.join();
    std::string content = ReadFile(Path("busy.log")).substr(std::string(Header).size());
    std::vector<int> next(Threads, 0);
    std::size_t position = 0;
    int lines = 0;
    while (position < content.size()) {
        std::size_t end = content.find("\r\n", position);
        ASSERT_NE(end, std::string::npos);
        int t = 0, i = 0;
        ASSERT_EQ(std::sscanf(content.c_str() + position, "writer %d line %d", &t, &i), 2);
        ASSERT_EQ(i, next[static_cast<std::size_t>(t)]++) << "out of order for writer " << t;
        EXPECT_EQ(content.substr(position, end - position),
                  "writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                      std::string(static_cast<std::size_t>(i % 300), 'x'));
        position = end + 2;
        ++lines;
    }
    EXPECT_EQ(lines, Threads * Lines);
}

TEST(InOutErrorTest, MapsCausesOntoTheOperatorsCodes) {
    struct Mapping {
        int cause;
        int code;
    };
#ifdef _WIN32
    // Windows' own codes are the operators' codes; the disk-full codes
    // (ERROR_HANDLE_DISK_FULL 39, ERROR_DISK_FULL 112) become 101.
    for (Mapping m : {Mapping{2, 2}, Mapping{3, 3}, Mapping{4, 4}, Mapping{5, 5}, Mapping{32, 32}, Mapping{39, 101},
                      Mapping{112, 101}, Mapping{123, 123}}) {
        EXPECT_EQ(platform::InOutCodeFromSystemError(m.cause), m.code) << "Windows error " << m.cause;
    }
#else
    for (Mapping m : {Mapping{ENOENT, 3}, Mapping{ENOTDIR, 3}, Mapping{ENAMETOOLONG, 3}, Mapping{EMFILE, 4},
                      Mapping{ENFILE, 4}, Mapping{EACCES, 5}, Mapping{EPERM, 5}, Mapping{EROFS, 5}, Mapping{EISDIR, 5},
                      Mapping{ENOSPC, 101}, Mapping{EDQUOT, 101}, Mapping{EFBIG, 101}, Mapping{EWOULDBLOCK, 32}}) {
        EXPECT_EQ(platform::InOutCodeFromSystemError(m.cause), m.code) << "errno " << m.cause;
    }
    // causes without a code of their own never borrow a named code's message
    for (int cause : {EIO, EINTR, ENXIO, EINVAL}) {
        int code = platform::InOutCodeFromSystemError(cause);
        EXPECT_EQ(InOutErrorMessage(code), "E/A-Fehler " + std::to_string(code)) << "errno " << cause;
    }
#endif
}

TEST(InOutErrorTest, MessagesByCode) {
    EXPECT_EQ(InOutErrorMessage(2), "Datei nicht gefunden");
    EXPECT_EQ(InOutErrorMessage(3), "Ungültiger Dateiname");
    EXPECT_EQ(InOutErrorMessage(4), "Zu viele geöffnete Dateien");
    EXPECT_EQ(InOutErrorMessage(5), "Dateizugriff verweigert");
    EXPECT_EQ(InOutErrorMessage(100), "Versuch hinter dem Dateiende zu lesen");
    EXPECT_EQ(InOutErrorMessage(101), "Zu wenig Speicherplatz");
    EXPECT_EQ(InOutErrorMessage(106), "Ungültige numerische Eingabe");
    EXPECT_EQ(InOutErrorMessage(103), "E/A-Fehler 103");
    EXPECT_EQ(EInOutError(32).ErrorCode(), 32);
}

}  // namespace
