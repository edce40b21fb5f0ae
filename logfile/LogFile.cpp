#include "logfile/LogFile.h"

#include <atomic>
#include <span>
#include <thread>

#include "console/ConsoleQueue.h"
#include "console/CutPiece.h"
#include "console/GroupSizes.h"
#include "logfile/LogFileName.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "program/Banner.h"
#include "program/CommandLine.h"
#include "program/Ending.h"
#include "program/OperatorNotice.h"
#include "program/ProgramState.h"

std::string LogBaseName;

namespace {

const char* const CannotCreateDirectory = "Das Verzeichnis kann nicht erstellt werden";

// At start-up the first directory of a relative name must exist; once the
// file has been opened there, the run may make it again, like any it lost.
enum class RelativeStart { MustExist, MayBeMade };

// Makes sure `directory` (a directory part) exists, parents first. Fewer
// than three characters count as existing (a drive root, "." or ".."). A
// name with a "*" is never made: Windows cannot hold one, and the name
// opened has the date in its place anyway. One that could not be made shows
// when the file cannot be opened. True when the directory is there.
bool ForceDirectories(std::string directory, RelativeStart start) {
    if (directory.empty()) {
        if (start == RelativeStart::MayBeMade) return true;
        throw Exception(CannotCreateDirectory);
    }
    if (directory.back() == platform::DirectorySeparator()) directory.pop_back();
    if (directory.size() < 3 || platform::DirectoryExists(directory)) return true;
    std::string parent = DirectoryPart(directory);
    if (parent == directory) return true;
    return ForceDirectories(std::move(parent), start) && directory.find('*') == std::string::npos &&
           platform::CreateDirectory(directory);
}

class FixedLine final : public LineMaker {
public:
    explicit FixedLine(std::string_view line) : line_(line) {}
    void AppendLine(std::string& out, const platform::LocalDateTime&) const override { out.append(line_); }

private:
    std::string_view line_;
};

}  // namespace

// The process's one protocol file. `lock` guards all the members below it:
// a group's lines, a change of files and the stop's close each run alone.
class ProtocolFile {
public:
    std::mutex lock;

    // Set when the stop begins to wait for the file: no writer takes the
    // lock from then on, so that writers one after the other cannot keep the
    // stop from the trailer. Read without the lock, too.
    std::atomic<bool> closing{false};

    std::string LogFileName;
    std::string NextLogFileName = "TempFileName";
    platform::OutputFile LogText;
    // Lines not yet written: one text, since one group at a time holds the file.
    std::string text;
    std::vector<std::size_t> lineEnds;  // one past each line's last byte in text
    bool stopped = false;  // by the stop's close: no line is written any more
    // While lines cannot be written (a full disk, a file that cannot be
    // opened at a change of date).
    bool failing = false;

    // A line with the date text NextLogFileName was made from has that name.
    std::string nameDateText;
    bool nameKnown = false;
    std::string dateTextNow;  // the current line's, for the comparison
    // The moment and formats NextLogFileName was last found right for: a
    // line of the same second needs no date text.
    platform::LocalDateTime namedMoment;
    const void* namedFormats = nullptr;
    // NextLogFileName was found to be LogFileName, and neither has changed
    // since: a line of the same name needs no comparison.
    bool nameIsOpenFile = false;

    void Take(LogFileGroup& group) { group.lock_ = std::unique_lock<std::mutex>(lock); }

    // At a group's first line: false, the file not held, once the stop has
    // begun.
    bool TakeForLines(LogFileGroup& group) {
        if (group.lock_.owns_lock()) return true;
        Take(group);
        if (closing) {
            group.lock_.unlock();
            return false;
        }
        LookAtThePlace();
        return true;
    }

    // A trace line of -i; to the console at once without `traces`.
    static void WriteTrace(std::string* traces, const std::string& line) {
        if (!ShowSysInfo) return;
        if (traces == nullptr) {
            console::WriteConsoleLine(line);
        } else {
            traces->append(line).append("\r\n");
        }
    }

    // The name for `moment` into `result`, its date text into `dateText`.
    static void ComputeName(std::string* traces, std::string& result, std::string& dateText,
                            const std::string& name, const platform::LocalDateTime& moment, RelativeStart start) {
        std::string directory = DirectoryPart(name);
        if (directory.empty()) throw Exception(CannotCreateDirectory);
        ForceDirectories(std::move(directory), start);
        dateText.clear();
        AppendFileNameDateText(dateText, moment);
        LogFileNameForDate(result, name, dateText);
        WriteTrace(traces, "  >>FCheckLogName.Result:" + result);
    }

    // Computed again only when the date text changed (a new day, new
    // regional settings), and at every line with -i, whose trace line shows
    // each computation. The clock keeps the current second's text, so the
    // comparison costs little.
    void NameFor(LogFileGroup& group, const platform::LocalDateTime& moment) {
        // Taken before the text: formats changed meanwhile only make the
        // next line look again.
        const void* formats = FormatsInForce();
        if (!ShowSysInfo && nameKnown) {
            if (formats == namedFormats && moment == namedMoment) return;
            dateTextNow.clear();
            AppendFileNameDateText(dateTextNow, moment);
            if (dateTextNow == nameDateText) {
                namedMoment = moment;
                namedFormats = formats;
                return;
            }
        }
        nameKnown = false;
        nameIsOpenFile = false;
        ComputeName(group.traces_, NextLogFileName, nameDateText, LogBaseName, moment, RelativeStart::MayBeMade);
        nameKnown = true;
        namedMoment = moment;
        namedFormats = formats;
    }

    void OpenLogFile(LogFileGroup& group, const std::string& name) {
        WriteTrace(group.traces_, "  >>FOpenLogFile.LogFileName:" + name);
        LogFileName = name;
        nameIsOpenFile = false;
        LogText = OpenAtName(name);
        // The header's lines are placed as message lines are, so a change of
        // date while it is written is noticed like at any line.
        const auto place = [&](std::string_view line) { PlaceLine(group, FixedLine(line)); };
        for (const std::string& line : {std::string(), std::string(), BannerVersionLine(), BannerNoticeLine(),
                                        BannerStartLine(), std::string(), std::string("  >>Parameterliste:")})
            place(line);
        for (int index = 0; index <= ParamCount(); ++index) place("  >>" + ParamStr(index));
        place("");
    }

    // An open that fails for a missing directory is tried once more where
    // the directory can be made again: a clean-up job can remove it between
    // the group's look and the open.
    platform::OutputFile OpenAtName(const std::string& name) {
        try {
            return platform::OutputFile::OpenForAppend(name);
        } catch (const EInOutError& error) {
            if (error.ErrorCode() != InOutCode::PathNotFound ||
                !ForceDirectories(DirectoryPart(LogBaseName), RelativeStart::MayBeMade))
                throw;
        }
        return platform::OutputFile::OpenForAppend(name);
    }

    // `trailerMayFail`: the file is being left because its name no longer
    // leads to it; a trailer that cannot reach it is no reason to lose the
    // line that follows.
    void CloseLogFile(bool trailerMayFail = false) {
        WriteHeld();
        // Straight to the file, without the name test.
        try {
            LogText.Write("\r\n  >>Naechste Protokolldatei = " + NextLogFileName + "\r\n");
        } catch (const EInOutError&) {
            if (!trailerMayFail) throw;
        }
        int code = LogText.Close();
        if (code != 0) {
            // The end comes from beside: the writer holding the file must
            // not wait for the console, and no line follows this one.
            stopped = true;
            console::QueueStopLine("IOResult:" + std::to_string(code));
            EndSoon(99);
        }
    }

    // The group's look: the file may have been removed, renamed or replaced
    // under its name, and lines written on would reach nobody. Such a file
    // is ended as at a change of name; the group's first line opens the name
    // anew, with a header.
    void LookAtThePlace() {
        if (stopped || !LogText.IsOpen()) return;
        // A file still at its name has every directory of the name: nothing
        // to make again.
        if (LogText.StillAt(LogFileName)) return;
        const std::string ruleDirectory = DirectoryPart(LogBaseName);
        const std::string fileDirectory = DirectoryPart(LogFileName);
        ForceDirectories(ruleDirectory, RelativeStart::MayBeMade);
        // Where a "*" made them differ, the file's directory as well.
        if (fileDirectory != ruleDirectory) ForceDirectories(fileDirectory, RelativeStart::MayBeMade);
        CloseLogFile(true);
    }

    // One reading of the clock, under the lock, chooses the file and stamps
    // the line, so no line stamped before midnight lands in the next day's
    // file. An open that failed is tried again at every line, so one failure
    // does not lose the rest of the run. A header that itself crosses
    // midnight moves on to the next day's file, and the line takes a new
    // reading. False when the stop or a failed close has ended the file.
    bool PlaceLine(LogFileGroup& group, const LineMaker& maker) {
        platform::LocalDateTime moment;
        if (!ChooseFile(group, moment)) return false;
        Hold(maker, moment);
        return true;
    }

    // A group's lines made for one reading: written after whatever the file
    // holds, straight from the caller's text, or made in the file's text.
    bool PlaceMade(LogFileGroup& group, std::string_view lines, std::span<const std::size_t> lineEnds) {
        platform::LocalDateTime moment;
        if (!ChooseFile(group, moment)) return false;
        WriteHeld();
        WriteLines(lines, lineEnds, OnFailure::TellAndGoOn);
        return true;
    }

    bool PlaceMade(LogFileGroup& group, const LinesMaker& maker) {
        platform::LocalDateTime moment;
        if (!ChooseFile(group, moment)) return false;
        maker.AppendLines(text, lineEnds, moment);
        if (text.size() >= console::GroupBytes) WriteHeld();
        return true;
    }

    bool ChooseFile(LogFileGroup& group, platform::LocalDateTime& moment) {
        if (stopped) return false;
        for (;;) {
            moment = Now();
            NameFor(group, moment);
            if (LogText.IsOpen() && (nameIsOpenFile || NextLogFileName == LogFileName)) {
                nameIsOpenFile = true;
                return true;
            }
            const std::string wanted = NextLogFileName;
            if (LogText.IsOpen()) CloseLogFile();
            if (stopped) return false;
            OpenLogFile(group, wanted);
            if (LogFileName == wanted) return true;
        }
    }

    void Hold(const LineMaker& maker, const platform::LocalDateTime& moment) {
        maker.AppendLine(text, moment);
        text.append("\r\n");
        lineEnds.push_back(text.size());
        if (text.size() >= console::GroupBytes) WriteHeld();
    }

    // A line cut by a failed write is taken back out whole; the lines after
    // it are still written, each on its own account, or with `Throw` (a
    // single line, the start-up's header) the failure goes to the caller.
    enum class OnFailure { TellAndGoOn, Throw };
    void WriteHeld(OnFailure onFailure = OnFailure::TellAndGoOn) {
        if (text.empty()) return;
        const int thrown = WriteLines(text, lineEnds, onFailure);
        text.clear();
        lineEnds.clear();
        // A group that held a long line, or very many, gives the memory back.
        if (text.capacity() > console::KeptGroupTextBytes) std::string().swap(text);
        if (lineEnds.capacity() > console::KeptGroupLines) std::vector<std::size_t>().swap(lineEnds);
        if (thrown != 0) throw EInOutError(thrown);
    }

    // Gives the first failure's code with `Throw`, having written nothing
    // after it; 0 otherwise.
    int WriteLines(std::string_view lines, std::span<const std::size_t> ends, OnFailure onFailure) {
        std::size_t from = 0;
        bool allWritten = true;
        int thrown = 0;
        while (from < lines.size() && thrown == 0) {
            int failure = 0;
            std::size_t written = LogText.WriteSome(lines.substr(from), failure);
            if (failure == 0) break;
            allWritten = false;
            const console::CutPiece cut = console::FindCutPiece(ends, from + written, lines.size());
            LogText.TakeBack(from + written - cut.start);
            if (onFailure == OnFailure::Throw) {
                thrown = failure;
            } else {
                NoteFailure(InOutErrorMessage(failure));
            }
            from = cut.end;
        }
        if (allWritten && !lines.empty()) NoteWritten();
        return thrown;
    }

    // Told once each way: each line's failure would flood the console.
    void NoteFailure(const std::string& message) {
        if (failing) return;
        failing = true;
        TellOperator("  >>Schreiben in die Protokolldatei " + LogFileName + " fehlgeschlagen: " + message);
    }

    void NoteWritten() {
        if (!failing) return;
        failing = false;
        TellOperator("  >>Protokolldatei " + LogFileName + " wird wieder geschrieben");
    }

    void Stop() {
        if (stopped) return;
        stopped = true;
        // A failed reopening leaves nothing to end.
        if (LogText.IsOpen()) CloseLogFile();
    }

    // Tries on the monotonic clock: a clock set back cannot lengthen the
    // wait, and every writer lets the lock go at once while closing is set,
    // so it comes within the time of one line.
    bool LockBefore(std::unique_lock<std::mutex>& guard, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (guard.try_lock()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

namespace {

ProtocolFile& TheFile() {
    static ProtocolFile file;
    return file;
}

}  // namespace

std::string FCheckLogName(const std::string& name) {
    std::string result;
    std::string dateText;
    ProtocolFile::ComputeName(nullptr, result, dateText, name, Now(), RelativeStart::MustExist);
    return result;
}

void FOpenLogFile(const std::string& name) {
    ProtocolFile& file = TheFile();
    LogFileGroup group;
    file.Take(group);
    file.OpenLogFile(group, name);
    file.WriteHeld(ProtocolFile::OnFailure::Throw);
}

void FWriteLogFile(const std::string& line) {
    LogFileGroup group;
    if (!group.Add(line, nullptr)) return;
    TheFile().WriteHeld(ProtocolFile::OnFailure::Throw);
}

void FStopWriters() { TheFile().closing = true; }

void FCloseLogFile(std::chrono::steady_clock::time_point deadline) {
    ProtocolFile& file = TheFile();
    file.closing = true;
    std::unique_lock<std::mutex> guard(file.lock, std::defer_lock);
    if (!file.LockBefore(guard, deadline)) return;
    file.Stop();
}

LogFileGroup::~LogFileGroup() {
    if (lock_.owns_lock()) Write({});
}

bool LogFileGroup::Add(std::string_view line, std::string* traces) { return Add(FixedLine(line), traces); }

template <class PlaceLines>
bool LogFileGroup::Place(PlaceLines place, std::string* traces) {
    ProtocolFile& file = TheFile();
    // Neither a queue of writers nor a long group keeps the stop from the
    // file.
    if (file.closing) return false;
    traces_ = traces;
    try {
        return file.TakeForLines(*this) && place(file);
    } catch (const Exception& error) {
        file.NoteFailure(error.what());
        throw;
    }
}

bool LogFileGroup::Add(const LineMaker& line, std::string* traces) {
    return Place([&](ProtocolFile& file) { return file.PlaceLine(*this, line); }, traces);
}

bool LogFileGroup::AddMade(std::string_view lines, std::span<const std::size_t> lineEnds) {
    return Place([&](ProtocolFile& file) { return file.PlaceMade(*this, lines, lineEnds); }, nullptr);
}

bool LogFileGroup::AddMade(const LinesMaker& lines) {
    return Place([&](ProtocolFile& file) { return file.PlaceMade(*this, lines); }, nullptr);
}

void LogFileGroup::Write(const std::function<void()>& beforeRelease) {
    if (!lock_.owns_lock()) return;
    TheFile().WriteHeld();
    if (beforeRelease) beforeRelease();
    lock_.unlock();
    traces_ = nullptr;
}

std::string CurrentLogFileName() {
    std::lock_guard<std::mutex> guard(TheFile().lock);
    return TheFile().LogFileName;
}

bool LogFileIsOpen() {
    std::lock_guard<std::mutex> guard(TheFile().lock);
    return TheFile().LogText.IsOpen();
}

void ResetLogFileForTesting() {
    ProtocolFile& file = TheFile();
    std::lock_guard<std::mutex> guard(file.lock);
    file.LogText.Close();
    file.LogFileName.clear();
    file.NextLogFileName = "TempFileName";
    file.nameIsOpenFile = false;
    file.nameKnown = false;
    file.stopped = false;
    file.closing = false;
    file.failing = false;
    LogBaseName.clear();
}
