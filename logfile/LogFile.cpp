#include "logfile/LogFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "logfile/LogFileName.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/TimedLock.h"
#include "program/Banner.h"
#include "program/CommandLine.h"
#include "program/ConsoleFailure.h"
#include "program/OperatorNotice.h"
#include "program/ProgramState.h"

std::string LogBaseName;

namespace {

// Guards LogFileName, NextLogFileName, LogText, stopped, activeGroup and
// failing: a line's whole write (name test, change of files, write), a
// group's lines and the stop's close each run under it, alone. Timed,
// because the stop waits for it only within its budget: a write the system
// holds up (a disk that does not answer) must not hold the stop.
std::timed_mutex logFileLock;
std::string LogFileName;
std::string NextLogFileName = "TempFileName";
platform::OutputFile LogText;
// Set by the stop's close: from then on lines are no longer written.
bool stopped = false;
// Set when the stop begins to wait for the file: no writer takes the lock
// from then on (their lines are dropped, as after the stop), so that writers
// that come one after the other cannot keep the stop from the trailer.
std::atomic<bool> closing{false};
// The group whose lines are being added, if any: while it is set, lines are
// held for one write and trace lines go to the group's console text.
LogFileGroup* activeGroup = nullptr;
// Set while lines cannot be written (a full disk, a file that cannot be
// opened at a change of date): the operator hears of the change both ways.
bool failing = false;

const char* const CannotCreateDirectory = "Das Verzeichnis kann nicht erstellt werden";

// A group hands what it holds to the operating system once this much has
// gathered, so a group's memory stays bounded whatever its lines.
constexpr std::size_t MostHeldBytes = 1 << 20;

// What a group keeps of its buffer between writes: enough for a whole
// group of steady traffic, which then never grows it again; every
// connection has one, so a long line's buffer is given back.
constexpr std::size_t KeptBytes = 128 * 1024;


// Makes sure directory `directory` exists, creating missing parents first.
// A text of fewer than three characters counts as existing (a drive root,
// "." or ".."). Only an empty text is an error; a directory that could not be
// made shows later, when the file cannot be opened.
bool ForceDirectories(std::string directory) {
    if (directory.empty()) throw Exception(CannotCreateDirectory);
    if (directory.back() == platform::DirectorySeparator()) directory.pop_back();
    if (directory.size() < 3 || platform::DirectoryExists(directory)) return true;
    std::string parent = DirectoryPart(directory);
    if (parent == directory) return true;
    return ForceDirectories(parent) && platform::CreateDirectory(directory);
}

// The directory the directory rule works on into `directory`: the name's
// directory part as the operator wrote it (a "*" in it stays a "*"),
// without its closing separator. False when the name has no directory part.
bool RuleDirectory(std::string& directory, const std::string& name) {
    directory.clear();
    for (std::size_t index = name.size(); index > 0; --index) {
        if (platform::IsPathDelimiter(name[index - 1])) {
            directory.assign(name, 0, index);
            break;
        }
    }
    if (directory.empty()) return false;
    if (directory.back() == platform::DirectorySeparator()) directory.pop_back();
    return true;
}

// A text of fewer than three characters counts as existing, as in
// ForceDirectories.
bool DirectoryMissing(const std::string& directory) {
    return directory.size() >= 3 && !platform::DirectoryExists(directory);
}

// The name for `moment` into `result`. Every line pays for this, so the
// usual case (the directory exists) allocates nothing once the buffers have
// grown.
void ComputeLogName(std::string& result, const std::string& name, const platform::LocalDateTime& moment) {
    thread_local std::string directory;
    thread_local std::string date;
    if (!RuleDirectory(directory, name)) throw Exception(CannotCreateDirectory);
    if (DirectoryMissing(directory)) ForceDirectories(directory);
    date.clear();
    platform::AppendFileNameDateText(date, moment);
    LogFileNameForDate(result, name, date);
}

// The directory rule once more, for an open that found a directory on the
// file's path missing: a clean-up job that removes the directory can do so
// between a line's directory test and the open, and the line should not be
// lost for that. True when the directory was missing and has been made
// again; false leaves the open's own error to stand.
bool DirectoryMadeAgain(const std::string& name) {
    std::string directory;
    if (!RuleDirectory(directory, name) || !DirectoryMissing(directory)) return false;
    try {
        return ForceDirectories(directory);
    } catch (const Exception&) {
        // A relative name whose first directory has gone: the rule refuses
        // it, and the open's error is the one to report.
        return false;
    }
}

// Opens `name`; an open that fails for a missing directory is tried once
// more after the directory rule has made the directory again. Any other
// failure, and a second one, is raised as the system reported it.
platform::OutputFile OpenAtName(const std::string& name) {
    try {
        return platform::OutputFile::OpenForAppend(name);
    } catch (const EInOutError& error) {
        if (error.ErrorCode() != InOutCode::PathNotFound || !DirectoryMadeAgain(LogBaseName)) throw;
    }
    return platform::OutputFile::OpenForAppend(name);
}

// A line that is already whole: it holds no stamp of its own.
class FixedLine final : public LineMaker {
public:
    explicit FixedLine(std::string_view line) : line_(line) {}
    void AppendLine(std::string& out, const platform::LocalDateTime&) const override { out.append(line_); }

private:
    std::string_view line_;
};

}  // namespace

// The protocol file's steps, each run under logFileLock.
class ProtocolFile {
public:
    static void WriteTrace(const std::string& line) {
        if (!ShowSysInfo) return;
        if (activeGroup != nullptr) {
            activeGroup->console_->append(line);
            activeGroup->console_->append("\r\n");
            return;
        }
        platform::WriteConsoleLine(line);
    }

    static void CheckLogName(std::string& result, const std::string& name, const platform::LocalDateTime& moment) {
        ComputeLogName(result, name, moment);
        if (ShowSysInfo) WriteTrace("  >>FCheckLogName.Result:" + result);
    }

    static void OpenLogFile(const std::string& name) {
        WriteTrace("  >>FOpenLogFile.LogFileName:" + name);
        LogFileName = name;
        LogText = OpenAtName(name);
        // FWriteLogHeader: each line goes through the line writer, so a change
        // of date while the header is written is noticed like at any line.
        WriteLine("");
        WriteLine("");
        WriteLine(BannerVersionLine());
        WriteLine(BannerNoticeLine());
        WriteLine(BannerStartLine());
        WriteLine("");
        WriteLine("  >>Parameterliste:");
        for (int index = 0; index <= ParamCount(); ++index) WriteLine("  >>" + ParamStr(index));
        WriteLine("");
    }

    // `trailerMayFail`: the file is being left because its name no longer
    // leads to it; a trailer that cannot reach it is no reason to lose the
    // line that follows.
    static void CloseLogFile(bool trailerMayFail = false) {
        // A group's lines held for this file go in before its trailer.
        if (activeGroup != nullptr) activeGroup->WriteHeld();
        // FWriteLogTrailer: straight to the file, without the name test.
        try {
            LogText.Write("\r\n  >>Naechste Protokolldatei = " + NextLogFileName + "\r\n");
        } catch (const EInOutError&) {
            if (!trailerMayFail) throw;
        }
        int code = LogText.Close();
        if (code != 0) {
            WriteConsoleLineOrError("IOResult:" + std::to_string(code));
            platform::EndProcess(99);
        }
    }

    // Makes the open file the one named for `moment`: opens it where none
    // is open, ends the old one and opens the new at a change of name, and
    // with `checkPlace` also where the open file is no longer at its name
    // (removed, renamed or replaced under it), so no line goes where nobody
    // can read it. Leaves the name for `moment` in NextLogFileName.
    static void ChooseFile(const platform::LocalDateTime& moment, bool checkPlace) {
        CheckLogName(NextLogFileName, LogBaseName, moment);
        if (!LogText.IsOpen()) {
            // An open that failed at a change of date is tried again at every
            // line, so one failure does not lose the rest of the run.
            OpenLogFile(NextLogFileName);
        } else if (NextLogFileName != LogFileName) {
            CloseLogFile();
            OpenLogFile(NextLogFileName);
        } else if (checkPlace && !LogText.StillAt(LogFileName)) {
            CloseLogFile(true);
            OpenLogFile(NextLogFileName);
        }
    }

    // A header line: placed by a reading of its own, so a change of date
    // while the header is written is noticed like at any line.
    static void WriteLine(std::string_view line) {
        if (stopped) return;
        ChooseFile(platform::Now(), false);
        Put(FixedLine(line), platform::LocalDateTime{});
    }

    // A line whose stamp and file come from one reading of the clock, taken
    // here under the lock: a line stamped before midnight can never land in
    // the next day's file, nor the other way round. `checkPlace` makes sure
    // the open file is still at its name first: one look per group.
    static void PlaceLine(const LineMaker& maker, bool checkPlace) {
        if (stopped) return;
        thread_local std::string name;
        platform::LocalDateTime moment;
        do {
            moment = platform::Now();
            ChooseFile(moment, checkPlace);
            checkPlace = false;
            name.assign(NextLogFileName);
            // A header written just now may have crossed midnight and moved on
            // to the next file: then the line takes a new reading.
        } while (name != LogFileName && LogText.IsOpen());
        Put(maker, moment);
    }

    static void Put(const LineMaker& maker, const platform::LocalDateTime& moment) {
        if (activeGroup != nullptr) {
            Hold(*activeGroup, maker, moment);
            return;
        }
        thread_local std::string bytes;
        bytes.clear();
        maker.AppendLine(bytes, moment);
        bytes += "\r\n";
        LogText.Write(bytes);
        LogText.Flush();
    }

    static void Hold(LogFileGroup& group, const LineMaker& maker, const platform::LocalDateTime& moment) {
        maker.AppendLine(group.bytes_, moment);
        group.bytes_.append("\r\n");
        group.pieces_.push_back({group.bytes_.size(), group.lines_});
        if (group.bytes_.size() >= MostHeldBytes) group.WriteHeld();
    }

    // Told once when lines stop reaching the file, and once when they do
    // again: each line's failure would flood the console.
    static void NoteFailure(const std::string& message) {
        if (failing) return;
        failing = true;
        TellOperator("  >>Schreiben in die Protokolldatei " + LogFileName + " fehlgeschlagen: " + message);
    }

    static void NoteWritten() {
        if (!failing) return;
        failing = false;
        TellOperator("  >>Protokolldatei " + LogFileName + " wird wieder geschrieben");
    }

    static void Stop() {
        if (stopped) return;
        stopped = true;
        // A file whose reopening failed is not open: there is nothing to end.
        if (LogText.IsOpen()) CloseLogFile();
    }
};

std::string FCheckLogName(const std::string& name) {
    std::string result;
    ProtocolFile::CheckLogName(result, name, platform::Now());
    return result;
}

void FOpenLogFile(const std::string& name) {
    std::lock_guard<std::timed_mutex> guard(logFileLock);
    ProtocolFile::OpenLogFile(name);
}

void FWriteLogFile(const std::string& line) {
    if (closing) return;
    std::lock_guard<std::timed_mutex> guard(logFileLock);
    if (closing) return;
    ProtocolFile::PlaceLine(FixedLine(line), true);
}

bool FCloseLogFile(std::chrono::steady_clock::time_point deadline) {
    closing = true;
    std::unique_lock<std::timed_mutex> guard(logFileLock, std::defer_lock);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!platform::LockWithin(guard, std::max(left, std::chrono::milliseconds(0)))) return false;
    ProtocolFile::Stop();
    return true;
}

// ---- groups ---------------------------------------------------------------

LogFileGroup::~LogFileGroup() {
    if (lock_.owns_lock()) Write({});
}

bool LogFileGroup::Add(std::string_view line, std::string& console) { return Add(FixedLine(line), console); }

bool LogFileGroup::Add(const LineMaker& line, std::string& console) {
    // Writers that wait for the file, or hold it for a group, while the
    // stop begins give it up at once: neither a queue of them nor a long
    // group keeps the stop from the file.
    if (closing) {
        ++lines_;
        return false;
    }
    bool first = !lock_.owns_lock();
    if (first) {
        lock_ = std::unique_lock<std::timed_mutex>(logFileLock);
        if (closing) {
            lock_.unlock();
            ++lines_;
            return false;
        }
        activeGroup = this;
    }
    console_ = &console;
    try {
        ProtocolFile::PlaceLine(line, first);
    } catch (const Exception& error) {
        ++lines_;
        ProtocolFile::NoteFailure(error.what());
        throw;
    }
    ++lines_;
    return true;
}

void LogFileGroup::WriteHeld() {
    std::size_t from = 0;
    std::size_t piece = 0;
    bool allWritten = true;
    if (bytes_.empty()) return;
    while (from < bytes_.size()) {
        int failure = 0;
        std::size_t written = LogText.WriteSome(std::string_view(bytes_).substr(from), failure);
        if (failure == 0) break;
        allWritten = false;
        // The piece the failure cut is taken back out whole; the pieces
        // before it stay.
        std::size_t reached = from + written;
        piece = static_cast<std::size_t>(
            std::upper_bound(pieces_.begin() + static_cast<std::ptrdiff_t>(piece), pieces_.end(), reached,
                             [](std::size_t at, const Piece& candidate) { return at < candidate.end; }) -
            pieces_.begin());
        std::size_t pieceStart = piece == 0 ? 0 : pieces_[piece - 1].end;
        LogText.TakeBack(reached - pieceStart);
        if (firstFailedLine_ == NoFailure) {
            firstFailedLine_ = pieces_[piece].line;
            failureCode_ = failure;
        }
        ProtocolFile::NoteFailure(InOutErrorMessage(failure));
        from = pieces_[piece].end;
        ++piece;
    }
    bytes_.clear();
    pieces_.clear();
    // A group that once held a long line gives the memory back.
    if (bytes_.capacity() > KeptBytes) std::string().swap(bytes_);
    if (pieces_.capacity() > KeptBytes / sizeof(Piece)) std::vector<Piece>().swap(pieces_);
    if (allWritten) ProtocolFile::NoteWritten();
}

LogFileGroup::Outcome LogFileGroup::Write(const std::function<void()>& beforeRelease) {
    if (lock_.owns_lock()) {
        WriteHeld();
        activeGroup = nullptr;
        if (beforeRelease) beforeRelease();
        lock_.unlock();
    }
    Outcome outcome{firstFailedLine_, failureCode_};
    firstFailedLine_ = NoFailure;
    failureCode_ = 0;
    lines_ = 0;
    console_ = nullptr;
    return outcome;
}

// ---- state for the stop and for tests -------------------------------------

std::string CurrentLogFileName() {
    std::lock_guard<std::timed_mutex> guard(logFileLock);
    return LogFileName;
}

std::string CurrentNextLogFileName() {
    std::lock_guard<std::timed_mutex> guard(logFileLock);
    return NextLogFileName;
}

bool LogFileIsOpen() {
    std::lock_guard<std::timed_mutex> guard(logFileLock);
    return LogText.IsOpen();
}

void ResetLogFileForTesting() {
    std::lock_guard<std::timed_mutex> guard(logFileLock);
    LogText.Close();
    LogFileName.clear();
    NextLogFileName = "TempFileName";
    LogBaseName.clear();
    stopped = false;
    closing = false;
    failing = false;
}
