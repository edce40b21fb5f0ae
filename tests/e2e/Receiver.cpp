/*
 * Drives the receiver as a child process for the end-to-end tests and works out the exact text its
 * console and files should hold. An environment override, read once, decides between the native
 * program and a start through a wrapper such as Wine; program choice, path spelling and date
 * formats all follow from it. Options are built first, then the child starts, and Started() must
 * find the start message before the message helpers can tell messages from banner. Expected dates
 * are computed here on their own and compared with what the receiver printed. Most waits poll up
 * to a limit and record a test failure when it passes.
 */
#include "tests/e2e/Receiver.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <locale>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/HeldPort.h"

namespace e2e {

namespace {

// The port's digits stand between these two texts. Started() needs both, so a message caught half
// written does not count as a start.
constexpr std::string_view kStartLead = "  >>Quendal SysLogServer an Port ";
constexpr std::string_view kStartTail = " gestartet!\r\n\r\n";

// The end of a console text, short enough for a failure message.
std::string Tail(std::string_view text) {
    constexpr std::size_t kShown = 2000;
    if (text.size() <= kShown) return std::string(text);
    // The end is kept because the newest output explains a failed wait best: of 2500 characters
    // the first 500 give way to "...".
    return "..." + std::string(text.substr(text.size() - kShown));
}

std::tm LocalTime(Clock::time_point when) {
    std::time_t seconds = Clock::to_time_t(when);
    // std::localtime returns a pointer to storage that later calls overwrite, so the value is
    // copied out at once.
    return *std::localtime(&seconds);
}

std::string Format(Clock::time_point when, const char* format) {
    std::tm local = LocalTime(when);
    char text[64];
    // strftime gives the number of characters written, or 0 when the result does not fit into 64
    // bytes; the string is then empty instead of holding leftovers of the buffer.
    return std::string(text, std::strftime(text, sizeof text, format, &local));
}

// The override's words; empty without it.
const std::vector<std::string>& Override() {
    // Split once per process, so a later change of the variable has no effect. Words part at white
    // space and quotes mean nothing: a path with a space in it would become two words.
    static const std::vector<std::string> words = [] {
        std::vector<std::string> split;
        const char* given = std::getenv("QDSYSLOG_RECEIVER");
        std::istringstream text(given != nullptr ? given : "");
        for (std::string word; text >> word;) split.push_back(word);
        return split;
    }();
    return words;
}

// The override's first word as a path: ChildProcess does not search PATH.
std::string OverrideProgram() {
    // Needs a non-empty override, as front() is read unchecked. The callers see to that:
    // SetReceiverProgram() tests for it, and the Wine date format is asked for only when
    // UnderWine() holds.
    std::string program = Override().front();
    if (program.find('/') != std::string::npos) return program;
    std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string directory; std::getline(path, directory, ':');) {
        std::filesystem::path candidate = std::filesystem::path(directory) / program;
        if (std::filesystem::is_regular_file(candidate)) return candidate.string();
    }
    // Found in no directory: the bare word goes back, and the failure shows when the process is
    // started.
    return program;
}

// The German short date format as Wine's settings hold it, asked once.
// Asked again a few times: while another test's Wine still sets up its
// prefix, `reg` may end without a word.
std::string WineGermanDateFormat() {
    // When the lambda throws, the static stays uninitialised and the next call asks again; only a
    // format that was really read is kept.
    static const std::string format = [] {
        ChildOptions options;
        options.program = OverrideProgram();
        options.arguments = {"reg", "query", "HKCU\\Control Panel\\International", "/v", "sShortDate"};
        options.environment = {{"LC_ALL", std::string(kGermanLocale)}};
        std::string output;
        for (int attempt = 0; attempt < 5; ++attempt) {
            // The pause comes only between attempts, so a first answer costs no extra second.
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
            ChildProcess query(options);
            query.WaitForExit(kWait);
            std::smatch found;
            output = query.Output();
            // The capture runs to the end of the line and stops before its CR: from "sShortDate
            // REG_SZ    d.M.yyyy" it takes "d.M.yyyy". The match points into `output`, which
            // therefore has to stay unchanged until str() has copied the text.
            if (std::regex_search(output, found, std::regex("REG_SZ[ \t]+([^\r\n]+)"))) return found[1].str();
        }
        throw std::runtime_error("Wine's short date format is not readable: " + output);
    }();
    return format;
}

// A date by a Windows date format (d, dd, M, MM, yy, yyyy; the rest as it stands).
std::string WindowsDate(const std::tm& local, const std::string& format) {
    std::string text;
    // Takes the format one run of equal letters at a time, since the length of a run sets the
    // digits. For 5 January 2026 "d.M.yyyy" gives "5.1.2026" and "dd.MM.yy" gives "05.01.26".
    for (std::size_t at = 0; at < format.size();) {
        char letter = format[at];
        std::size_t run = format.find_first_not_of(letter, at) - at;
        // In the last run find_first_not_of finds nothing and gives npos, which makes `run` huge;
        // it is cut to the letters that are left.
        if (at + run > format.size()) run = format.size() - at;
        at += run;
        auto number = [&](int value, std::size_t digits) {
            std::string shown = std::to_string(value);
            // Only pads, never shortens: day 15 under a single "d" stays "15".
            if (shown.size() < digits) shown.insert(0, digits - shown.size(), '0');
            text += shown;
        };
        // std::tm counts months from 0 and years from 1900. For 2026 tm_year is 126, so a short
        // run shows 126 % 100 = 26 and a longer one 126 + 1900.
        if (letter == 'd') number(local.tm_mday, run);
        else if (letter == 'M') number(local.tm_mon + 1, run);
        else if (letter == 'y') number(run <= 2 ? local.tm_year % 100 : local.tm_year + 1900, run <= 2 ? 2 : 4);
        else text.append(run, letter);
    }
    return text;
}

}  // namespace

ChildOptions ReceiverOptions(std::vector<std::string> arguments, const std::filesystem::path& directory,
                             std::string_view locale) {
    ChildOptions options;
    // Has to come before the test's arguments are added: with an override it assigns the argument
    // list anew, and the override's words must stand in front of the receiver's own arguments.
    SetReceiverProgram(options);
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = {{"LC_ALL", std::string(locale)}};
    options.workingDirectory = directory.string();
    return options;
}

std::string ProgramPath() {
    // The override's last word is taken as the program file, so an override cannot end in
    // arguments for it. canonical() resolves symbolic links and throws when the file does not
    // exist; a relative path is resolved against the working directory of the first call.
    static const std::string path = ReceiverPath(
        std::filesystem::canonical(Override().empty() ? std::string(QDSYSLOG32_PATH) : Override().back()).string());
    return path;
}

std::string ProgramFileName() {
    std::string path = ProgramPath();
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // path. "Z:\opt\qdsyslog32.exe" becomes "qdsyslog32.exe".
    return path.substr(path.find_last_of(UnderWine() ? "\\:" : "/") + 1);
}

bool UnderWine() {
    // Looks at the file name only, so "/usr/bin/wine64" counts as well. An override with another
    // wrapper keeps the native paths and dates.
    return !Override().empty() && std::filesystem::path(Override().front()).filename().string().starts_with("wine");
}

void SetReceiverProgram(ChildOptions& options) {
    if (Override().empty()) {
        options.program = ProgramPath();
        return;
    }
    options.program = OverrideProgram();
    // From "wine /path/qdsyslog32.exe" the program is wine and the first argument the .exe.
    // Arguments already in `options` are replaced here, while without an override they stay.
    options.arguments.assign(Override().begin() + 1, Override().end());
}

// Wine shows the root of this machine as drive Z:, with "\" between names.
std::string ReceiverPath(const std::string& path) {
    // Only absolute paths are translated, "/tmp/a.log" to "Z:\tmp\a.log"; a relative one passes
    // unchanged, its slashes included.
    if (!UnderWine() || !path.starts_with('/')) return path;
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

std::string DiskPath(const std::string& receiverPath) {
    // A path without the "Z:" lead comes back as it is, so the file helpers accept both spellings.
    if (!UnderWine() || !receiverPath.starts_with("Z:")) return receiverPath;
    std::string path = receiverPath.substr(2);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool ReachesTheHandler(ControlSignal signal) { return !UnderWine() || signal == ControlSignal::Interrupt; }

bool RequireGermanSettings() { return RequireLocale(kGermanLocale); }

bool RequireLocale(std::string_view name) {
    try {
        // Constructing the locale is the whole test: the constructor throws std::runtime_error for
        // a name the system does not know. The global locale is not touched.
        std::locale wanted{std::string(name)};
        return true;
    } catch (const std::runtime_error&) {
        // ADD_FAILURE records the failure but does not leave the test, so the caller has to act on
        // the returned false.
        ADD_FAILURE() << "the locale " << name
                      << " is not installed; generate it (.ci/prerequisites) before running these tests";
        return false;
    }
}

TempDir::TempDir() {
    std::random_device random;
    std::ostringstream name;
    name << "qdsyslog-e2e-" << std::hex << random() << random();
    path_ = std::filesystem::temp_directory_path() / name.str();
    // create_directories() does not complain about a directory that already exists; the two random
    // numbers in the name are what keeps parallel tests apart.
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The overload with an error code keeps the destructor from throwing, so a directory that
    // cannot be removed does not end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Contents() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
        names.push_back(std::filesystem::relative(entry.path(), path_).string());
    }
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    // Subdirectories appear as entries of their own beside their files.
    std::sort(names.begin(), names.end());
    return names;
}

// Wants the full path, as PATH is not searched.
bool Installed(const std::string& program) { return std::filesystem::is_regular_file(program); }

::testing::AssertionResult RsyslogdForwarding(const std::filesystem::path& directory, const std::string& forwarding,
                                              std::uint16_t& input, ChildOptions& options) {
    const std::string rsyslogd = "/usr/sbin/rsyslogd";
    input = platform::testing::HeldPort::Udp().Port();  // released at once, free for rsyslogd
    const std::string config = (directory / "rsyslog.conf").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before rsyslogd reads it for the check below.
    std::ofstream(config) << "global(workDirectory=\"" << directory.string() << "\" processInternalMessages=\"on\")\n"
                          << "module(load=\"imudp\")\n"
                          << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << input << "\")\n"
                          << forwarding;
    options.program = rsyslogd;
    options.arguments = {"-n", "-f", config, "-i", (directory / "rsyslogd.pid").string()};
    // -N1 only checks the configuration and ends; the daemon itself is not started here. `options`
    // is filled in even when the check fails, so the caller must look at the result before using
    // it.
    return Ran(rsyslogd, {"-N1", "-f", config});
}

::testing::AssertionResult Ran(const std::string& program, std::vector<std::string> arguments) {
    ChildOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    ChildProcess process(options);
    ExitResult exit = process.WaitForExit(kWait);
    if (exit == ExitResult::Code(0)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << program << " ended with " << exit << "; its output: \""
                                         << process.Output() << "\"";
}

// A file that cannot be opened reads as empty text, not as an error. WaitForFileText() relies on
// this to wait for a file that does not exist yet.
std::string ReadFile(const std::string& path) {
    // In blocks: a character at a time took minutes for the 100 MB files of
    // the load tests under a sanitizer.
    std::ifstream in(DiskPath(path), std::ios::binary);
    std::string text;
    // The last block is usually short: read() then reports failure although gcount() bytes
    // arrived, hence the second condition of the loop. A file of 70000 bytes comes as 65536 and
    // 4464; the read after that gives 0 and ends the loop.
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, static_cast<std::size_t>(in.gcount()));
    return text;
}

bool WaitForFileText(const std::string& path, std::string_view text) {
    // A steady clock, so that setting the system time neither cuts the wait short nor stretches
    // it.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        std::string content = ReadFile(path);
        if (content.find(text) != std::string::npos) return true;
        // Checked after the file was read, so the text is looked for at least once and the failure
        // message shows the content last seen.
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "\"" << text << "\" did not appear in " << path << ", which holds \"" << Tail(content)
                          << "\"";
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
}

std::string GermanDate(Clock::time_point when) {
    return UnderWine() ? WindowsDate(LocalTime(when), WineGermanDateFormat()) : Format(when, "%d.%m.%Y");
}
std::string GermanTime(Clock::time_point when) { return Format(when, "%H:%M:%S"); }

std::string GermanFileNameDate(Clock::time_point when) {
    std::string date = Format(when, "%d.%m.%Y");
    if (UnderWine()) {
        // Wine's format with a lone "d" or "M" doubled.
        std::string format = WineGermanDateFormat();
        std::string twoDigits;
        for (std::size_t at = 0; at < format.size(); ++at) {
            char letter = format[at];
            // Both neighbours are compared so that only single letters are doubled: "d.M.yyyy"
            // becomes "dd.MM.yyyy", while a "dd" already there does not grow to four letters.
            bool alone = (letter == 'd' || letter == 'M') && (at == 0 || format[at - 1] != letter) &&
                         (at + 1 == format.size() || format[at + 1] != letter);
            twoDigits.append(alone ? 2 : 1, letter);
        }
        date = WindowsDate(LocalTime(when), twoDigits);
    }
    // Removes points only, "05.01.2026" to "05012026"; any other separator in Wine's format would
    // stay.
    std::erase(date, '.');
    return date;
}

std::string LocalText(Clock::time_point when, const char* format) { return Format(when, format); }

std::vector<std::string> GermanStampsBetween(Clock::time_point from, Clock::time_point to,
                                             std::string_view between) {
    std::vector<std::string> stamps;
    // Rounding down keeps the last second in the list. From 12:00:00.9 to 12:00:02.1 the steps are
    // :00, :01 and :02; starting at .9 they would be 0.9 and 1.9, and :02 would be missing.
    auto second = std::chrono::floor<std::chrono::seconds>(from);
    for (; second <= to; second += std::chrono::seconds(1)) {
        stamps.push_back(GermanDate(second) + std::string(between) + GermanTime(second));
    }
    return stamps;
}

::testing::AssertionResult BannerAt(std::string_view output, const std::vector<std::string>& startTimes,
                                    std::size_t* end, std::string* notice, std::string* startLine) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Each round moves `at` past one CR LF, so after the loop it stands right behind the fifth
    // line, the offset handed back in `end`.
    for (int index = 0; index < 5; ++index) {
        std::size_t lineEnd = output.find("\r\n", at);
        if (lineEnd == std::string_view::npos) {
            return ::testing::AssertionFailure() << "the banner has fewer than five lines: \"" << output << "\"";
        }
        lines.emplace_back(output.substr(at, lineEnd - at));
        at = lineEnd + 2;
    }
    // The third line is only required to have the usual lead and some text behind it; its wording
    // goes to the caller through `notice`.
    if (lines[0] != "" || lines[1] != "  >>SysLog Server, Version 1.0.0.0" || lines[2].size() <= 4 ||
        lines[2].substr(0, 4) != "  >>" || lines[4] != "") {
        return ::testing::AssertionFailure() << "unexpected banner: \"" << output.substr(0, at) << "\"";
    }
    std::string lead = "  >>" + ProgramPath() + " gestartet am ";
    bool timeFound = false;
    // Any of the given stamps will do, because the second may change between the start and the
    // moment the receiver reads its clock. `startTimes` must not be empty, as its first entry is
    // quoted on a mismatch.
    for (const auto& stamp : startTimes) timeFound = timeFound || lines[3] == lead + stamp;
    if (!timeFound) {
        return ::testing::AssertionFailure() << "line 4 of the banner is \"" << lines[3] << "\"; expected \""
                                             << lead << startTimes.front() << "\" or a second later";
    }
    // The results are written on success only; after a failure the caller's variables keep their
    // old values.
    if (end != nullptr) *end = at;
    if (notice != nullptr) *notice = lines[2];
    if (startLine != nullptr) *startLine = lines[3];
    return ::testing::AssertionSuccess();
}

std::string MessageLine(std::uint16_t port, std::string_view text) {
    return "<<127.0.0.1:" + std::to_string(port) + ">> |" + std::string(text) + "\r\n";
}

std::string AddressOf(platform::testing::Loopback loopback) {
    // No default case, so a compiler can warn when an enumerator is added without its address. The
    // IPv6 address carries brackets to keep its colons apart from the one before the port.
    switch (loopback) {
        case platform::testing::Loopback::Ipv4: return "127.0.0.1";
        case platform::testing::Loopback::Ipv6: return "[::1]";
        case platform::testing::Loopback::Ipv4Second: return "127.0.0.2";
    }
    return "";
}

std::string LineFrom(platform::testing::Loopback loopback, std::uint16_t port, std::string_view text) {
    return "<<" + AddressOf(loopback) + ":" + std::to_string(port) + ">> |" + std::string(text) + "\r\n";
}

std::uint16_t Send(bool tcp, platform::testing::Loopback loopback, std::uint16_t port, const std::string& text) {
    if (tcp) {
        auto connection = platform::testing::TcpConnection::Connect(port, loopback);
        // TCP has no message bounds of its own, so CR LF ends the message; a UDP datagram is a
        // message by itself and gets none.
        connection.SendAll(text + "\r\n");
        // The port is read while the socket is still open; the connection closes when this block
        // is left.
        return connection.LocalPort();
    }
    platform::testing::UdpSender sender(port, loopback);
    sender.Send(text);
    return sender.LocalPort();
}

::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    // `at` is the first differing offset, or the shorter length when one text begins the other, so
    // `from` lies within both and substr() cannot throw. A difference at 100 shows the bytes from
    // 40 to 159.
    std::size_t from = at < 60 ? 0 : at - 60;
    return ::testing::AssertionFailure()
           << "the bytes differ at offset " << at << " (lengths " << actual.size() << " and " << expected.size()
           << ")\n  actual:   \"" << actual.substr(from, 120) << "\"\n  expected: \"" << expected.substr(from, 120)
           << "\"";
}

std::vector<std::string> CrLfLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Text that ends in CR LF adds no empty line at the end: "a\r\n" gives one line, "a\r\nb" two
    // and empty text none. A lone CR or LF stays inside its line.
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(at));
            break;
        }
        lines.emplace_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

Finished RunToEnd(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                  const std::function<void(ChildOptions&)>& adjust) {
    ChildOptions options = ReceiverOptions(arguments, directory);
    // The default `adjust` is an empty function, and calling one would throw
    // std::bad_function_call.
    if (adjust) adjust(options);
    ChildProcess process(options);
    ExitResult exit = process.WaitForExit(kWait);
    // The output is fetched after the wait, so it covers the run up to its end.
    return {process.Output(), exit};
}

// Members are initialised in the order of their declaration: the options, then the time, then the
// process. startedAt_ is therefore taken before the child exists, and no stamp the receiver makes
// can be earlier, down to the whole second.
Receiver::Receiver(std::vector<std::string> arguments, const std::filesystem::path& directory,
                   SignalsAtStart signals, std::string_view locale)
    : options_([&] {
          ChildOptions options = ReceiverOptions(std::move(arguments), directory, locale);
          options.controlSignalsBlocked = signals.blocked;
          options.controlSignalsIgnored = std::move(signals.ignored);
          return options;
      }()),
      startedAt_(Clock::now()),
      process_(std::make_unique<ChildProcess>(options_)) {}

Receiver::Receiver(std::vector<std::string> arguments, const std::filesystem::path& directory,
                   const std::function<void(ChildOptions&)>& adjust)
    : options_([&] {
          ChildOptions options = ReceiverOptions(std::move(arguments), directory);
          // Called without a check, so `adjust` must hold a function here. It runs once: options_
          // keeps its changes, and a repeated start uses them again.
          adjust(options);
          return options;
      }()),
      startedAt_(Clock::now()),
      process_(std::make_unique<ChildProcess>(options_)) {}

namespace {

// Its output can end a moment before the process can be reaped.
bool EndsWithin(ChildProcess& process, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Reports by its result alone and records no test failure, since a process that keeps running
    // is a normal answer for Started().
    while (process.Running()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

std::uint16_t Receiver::Started() {
    // Gives the offset just behind the start message's empty line, or npos while either half is
    // missing. The tail is searched from the lead on, so earlier text cannot supply it.
    auto startEnd = [](std::string_view output) -> std::size_t {
        std::size_t lead = output.find(kStartLead);
        if (lead == std::string_view::npos) return std::string_view::npos;
        std::size_t tail = output.find(kStartTail, lead);
        return tail == std::string_view::npos ? tail : tail + kStartTail.size();
    };
    for (int attempt = 1;; ++attempt) {
        if (process_->WaitForOutput([&](std::string_view output) { return startEnd(output) != std::string_view::npos; },
                                    kWait))
            break;
        // Wine now and then ends a program before any of its own code has
        // run: nothing on the console and the process gone. Such a start is
        // made once more, and said; a receiver that printed anything is
        // judged as it is.
        if (attempt == 1 && UnderWine() && process_->Output().empty() && EndsWithin(*process_, std::chrono::seconds(2))) {
            std::cerr << "note: under Wine the receiver ended before printing anything ("
                      << process_->WaitForExit(kWait) << "); starting it once more\n";
            // Destroys the first child, so a reference taken from Process() before Started() no
            // longer holds afterwards.
            process_ = std::make_unique<ChildProcess>(options_);
            startedAt_ = Clock::now();
            continue;
        }
        ADD_FAILURE() << "no start message; the console shows \"" << Tail(process_->Output()) << "\"";
        // messagesFrom_ stays npos here, so Messages() goes on giving empty text.
        return 0;
    }
    std::string output = process_->Output();
    messagesFrom_ = startEnd(output);
    std::size_t digits = output.find(kStartLead) + kStartLead.size();
    // stoul stops at the blank that begins the tail: "514 gestartet!" gives 514. It throws if no
    // number follows the lead.
    return static_cast<std::uint16_t>(std::stoul(output.substr(digits)));
}

ConsoleParts SplitConsole(std::string_view console) {
    ConsoleParts parts;
    for (const std::string& line : CrLfLines(console)) {
        // Only the lead decides: blank lines and anything else without it count as messages.
        if (line.starts_with("  >>")) {
            parts.ownLines.push_back(line);
        } else {
            // CrLfLines() has taken the line ends off, so they are put back. A last line that was
            // cut off gains a CR LF it did not have.
            parts.messages += line + "\r\n";
        }
    }
    return parts;
}

std::string Receiver::Messages() const {
    std::string output = process_->Output();
    // Before Started() has succeeded messagesFrom_ is npos, larger than any size, and the result
    // is empty; without the comparison substr() would throw.
    return messagesFrom_ <= output.size() ? output.substr(messagesFrom_) : std::string();
}

bool Receiver::WaitForMessage(std::string_view text, std::chrono::milliseconds timeout) const {
    // After a start the search begins behind the banner, so words of the banner cannot pass for a
    // message. Before it, the whole console is searched.
    if (process_->WaitForText(text, timeout, messagesFrom_ == std::string::npos ? 0 : messagesFrom_)) return true;
    ADD_FAILURE() << "\"" << text << "\" did not appear; the console shows \"" << Tail(Messages()) << "\"";
    return false;
}

bool Receiver::WaitForMessageBytes(std::size_t count, std::chrono::milliseconds timeout) const {
    if (process_->WaitForOutput(
            [&](std::string_view output) {
                // The comparison has to come first, as the unsigned subtraction would wrap round
                // to a huge count. Without a successful Started() it stays false, and the wait
                // runs into its timeout.
                return messagesFrom_ <= output.size() && output.size() - messagesFrom_ >= count;
            },
            timeout)) {
        return true;
    }
    ADD_FAILURE() << "fewer than " << count << " bytes of messages arrived; the console shows \""
                  << Tail(Messages()) << "\"";
    return false;
}

ExitResult Receiver::Stop(ControlSignal signal) {
    process_->Signal(signal);
    // The result is handed on unjudged; whether the receiver ended as it should is for the test to
    // compare.
    return process_->WaitForExit(kWait);
}

}  // namespace e2e
