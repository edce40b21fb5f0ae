// The receiver under test as a running program: started with its arguments
// under German regional settings, its console captured, stopped by signal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ClientSockets.h"

namespace e2e {

using namespace std::chrono_literals;
using platform::testing::ChildOptions;
using platform::testing::ChildProcess;
using platform::testing::ControlSignal;
using platform::testing::ExitResult;
using Clock = std::chrono::system_clock;

// Generous: what must come comes within milliseconds on an idle machine,
// and a loaded CI machine must not turn that into a failure.
inline constexpr std::chrono::milliseconds kWait = 15s;

inline constexpr std::string_view kGermanLocale = "de_DE.UTF-8";
// Czech dates write days and months without leading zeros ("5.1.2026").
inline constexpr std::string_view kCzechLocale = "cs_CZ.UTF-8";

// The receiver's program file as the operating system reports it.
std::string ProgramPath();
std::string ProgramFileName();

// QDSYSLOG_RECEIVER overrides the receiver to start, as a command line:
// "wine /path/qdsyslog32.exe" runs the same tests against the Windows build
// under Wine. Without it the Linux build is started.
bool UnderWine();
// Makes `options` start the receiver (behind the override's leading words).
void SetReceiverProgram(ChildOptions& options);
// A path of this machine as the receiver takes and shows it (under Wine
// "Z:\..."), and back.
std::string ReceiverPath(const std::string& path);
std::string DiskPath(const std::string& receiverPath);

// Whether `signal` reaches the receiver's console control handler. Under
// Wine only SIGINT does (as Ctrl+C); SIGTERM, SIGHUP and SIGQUIT end the
// process without it. Tests of those signals skip there with this reason.
bool ReachesTheHandler(ControlSignal signal);
inline constexpr std::string_view kOnlySigintUnderWine =
    "under Wine only SIGINT reaches the console control handler; SIGTERM, SIGHUP and SIGQUIT do not";

// Fails the test (and gives false) when the German settings are missing.
bool RequireGermanSettings();
// The same for the locale `name`.
bool RequireLocale(std::string_view name);

// A fresh directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    // A path inside, as the receiver takes it (see ReceiverPath).
    std::string operator/(std::string_view name) const { return ReceiverPath((path_ / name).string()); }
    // The names of everything inside, recursively, relative to the directory.
    std::vector<std::string> Contents() const;

private:
    std::filesystem::path path_;
};

// Both take the path as the receiver takes it.
std::string ReadFile(const std::string& path);
// The trailer that ends the protocol file `logName` at a stop, or at a
// rename that left `logName` to a new file.
inline std::string Trailer(const std::string& logName) {
    return "\r\n  >>Naechste Protokolldatei = " + logName + "\r\n";
}
// Waits until the file holds `text` (looking again every few milliseconds).
bool WaitForFileText(const std::string& path, std::string_view text);

// "DD.MM.YYYY" and "HH:MM:SS" of a local time, as German settings write them.
// Under Wine the date follows the German short date format that Wine's
// settings hold (Wine 8: "d.M.yyyy", without leading zeros).
std::string GermanDate(Clock::time_point when);
std::string GermanTime(Clock::time_point when);
// The German date as the name of a "*" file holds it: day and month with
// two digits, without the points ("05012026").
std::string GermanFileNameDate(Clock::time_point when);
// A local time by a strftime format, with the C locale's names.
std::string LocalText(Clock::time_point when, const char* format);
// "DD.MM.YYYY<between>HH:MM:SS" for every second from `from` to `to`: what a
// stamp taken between the two instants may read.
std::vector<std::string> GermanStampsBetween(Clock::time_point from, Clock::time_point to,
                                             std::string_view between = " ");

// The five banner lines. `startTime` is what line 4 must show; `notice`
// gets line 3, whose wording is the program's own.
::testing::AssertionResult BannerAt(std::string_view output, const std::vector<std::string>& startTimes,
                                    std::size_t* end = nullptr, std::string* notice = nullptr,
                                    std::string* startLine = nullptr);

// A message line as the console shows it, without stamp.
std::string MessageLine(std::uint16_t port, std::string_view text);

// A sender's address as a message line shows it.
std::string AddressOf(platform::testing::Loopback loopback);
// The line of a message from a sender on `loopback`, without stamp.
std::string LineFrom(platform::testing::Loopback loopback, std::uint16_t port, std::string_view text);
// Sends `text` as one message from a new sender, over TCP with its CR LF or
// over UDP; gives the sender's port.
std::uint16_t Send(bool tcp, platform::testing::Loopback loopback, std::uint16_t port, const std::string& text);

// Equal bytes; otherwise the first difference with a little context.
::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected);

// The lines of a text ended by CR LF each; a rest without CR LF comes last.
std::vector<std::string> CrLfLines(std::string_view text);

// A console text taken apart: the message lines ("<<"), each with its
// CR LF, and the receiver's own lines ("  >>", such as what it tells the
// operator at run time) without theirs.
struct ConsoleParts {
    std::string messages;
    std::vector<std::string> ownLines;
};
ConsoleParts SplitConsole(std::string_view console);

// Whether a program the tests run beside the receiver is on this machine.
bool Installed(const std::string& program);
// Runs `program` to its end; fails with its output unless it ends with 0.
::testing::AssertionResult Ran(const std::string& program, std::vector<std::string> arguments);

// An rsyslogd of the test's own, to start in the foreground: its
// configuration in `directory`, a UDP input on a free loopback port (given
// back in `input`) and `forwarding` behind it. The machine's syslog stays
// untouched: no system sockets (imuxsock, imklog), a work directory and pid
// file of its own, and rsyslogd's own messages handled here (by default it
// would send them to /dev/log). Fails when rsyslogd rejects the
// configuration.
::testing::AssertionResult RsyslogdForwarding(const std::filesystem::path& directory, const std::string& forwarding,
                                              std::uint16_t& input, ChildOptions& options);

struct Finished {
    std::string output;
    ExitResult exit;
};

// The options that start the receiver as every test does: German
// settings, `directory` as the working directory, output captured.
ChildOptions ReceiverOptions(std::vector<std::string> arguments, const std::filesystem::path& directory,
                             std::string_view locale = kGermanLocale);

// Runs the receiver for a start-up that ends by itself; `adjust` may change
// how it is started.
Finished RunToEnd(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                  const std::function<void(ChildOptions&)>& adjust = {});

// How the receiver's signals stand when it is started.
struct SignalsAtStart {
    bool blocked = false;  // every control signal, held until it takes them
    std::vector<ControlSignal> ignored;
};

class Receiver {
public:
    // `locale` is the receiver's LC_ALL.
    Receiver(std::vector<std::string> arguments, const std::filesystem::path& directory,
             SignalsAtStart signals = {}, std::string_view locale = kGermanLocale);
    // `adjust` changes how it is started (limits, standard error); the
    // console stays captured.
    Receiver(std::vector<std::string> arguments, const std::filesystem::path& directory,
             const std::function<void(ChildOptions&)>& adjust);

    // Waits for the start message and its empty line; gives the port it
    // names, or 0 after failing the test.
    std::uint16_t Started();
    Clock::time_point StartedAt() const { return startedAt_; }

    std::string Output() const { return process_->Output(); }
    // Everything after the start message's empty line.
    std::string Messages() const;
    bool WaitForMessage(std::string_view text, std::chrono::milliseconds timeout = kWait) const;
    // Waits until the messages hold at least `count` bytes.
    bool WaitForMessageBytes(std::size_t count, std::chrono::milliseconds timeout = kWait) const;

    void Signal(ControlSignal signal) { process_->Signal(signal); }
    ExitResult Stop(ControlSignal signal = ControlSignal::Interrupt);
    ExitResult WaitForExit() { return process_->WaitForExit(kWait); }
    ChildProcess& Process() { return *process_; }

private:
    ChildOptions options_;  // kept for a start that Wine cut short
    Clock::time_point startedAt_;
    std::unique_ptr<ChildProcess> process_;
    std::size_t messagesFrom_ = std::string::npos;
};

}  // namespace e2e
