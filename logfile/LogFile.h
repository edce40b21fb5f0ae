// The protocol file: its name for the current date, the header whenever a
// file is opened, each line written and handed to the operating system, the
// trailer and the close. Every operation runs alone: one lock serialises the
// whole of a line's FWriteLogFile, a group's lines and the close at a stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

// The name after -f, unchanged ("*" stands for the date). Set once by the
// start-up before the file is opened.
extern std::string LogBaseName;

// The protocol file name for the current date; creates the name's directory
// where it is missing. Throws Exception "Das Verzeichnis kann nicht erstellt
// werden" when the name has no directory part.
std::string FCheckLogName(const std::string& name);

// Opens (appending) or creates the file `name` and writes its header. When
// the directory of LogBaseName has gone meanwhile, the directory rule makes
// it again and the open is tried once more. Throws EInOutError with the
// cause's code.
void FOpenLogFile(const std::string& name);

// Writes one line to the protocol file, first changing files when the name
// for the current date has changed, or when the open file is no longer at
// its name (it was removed, renamed or replaced: it is ended as at a change
// of name and the name is opened anew, with a header). The line has left the process when the
// call returns. Throws the I/O error of a failed write.
void FWriteLogFile(const std::string& line);

// The stop's close: from its call on no writer takes the file any more (a
// writer that was waiting for it lets it go at once, so hundreds of them
// cannot keep the stop waiting); writes the trailer, closes the file and
// keeps every later writer out for the rest of the process, so no line
// follows the trailer. A close that fails writes "IOResult:" and the code,
// and ends the process with exit code 99. Waits until `deadline` at most
// for a writer that holds the file; false when it gave the trailer up for
// that.
bool FCloseLogFile(std::chrono::steady_clock::time_point deadline);

// Builds a line at the moment it is placed: the same reading of the clock
// chooses its file, so a stamp in the line always agrees with the file's
// date.
class LineMaker {
public:
    virtual void AppendLine(std::string& out, const platform::LocalDateTime& moment) const = 0;

protected:
    ~LineMaker() = default;
};

// Lines written as one group. Each line is placed exactly as FWriteLogFile
// would place it, with its own name computation and directory test; a
// change of name writes the group's earlier lines into the old file before
// its trailer. What differs is only when the bytes leave: the lines bound
// for one file go to the operating system together, in Write, and the
// trace lines FWriteLogFile would write to the console are handed back to
// the caller in their place. The group holds the protocol file's lock from
// its first line until Write, so neither another writer nor the stop comes
// between its lines. A line that cannot be written is left out, and the
// lines after it are still written, each on its own account; the operator
// is told once when the file stops taking lines and once when it takes them
// again. One group per thread; reusable after Write.
class LogFileGroup {
public:
    static constexpr std::size_t NoFailure = static_cast<std::size_t>(-1);

    LogFileGroup() = default;
    LogFileGroup(const LogFileGroup&) = delete;
    LogFileGroup& operator=(const LogFileGroup&) = delete;
    ~LogFileGroup();

    // Adds the line `line` builds (without its line end), for the moment it
    // is placed; trace lines are appended to `console`, each with its CR LF.
    // The group's first line makes sure the open file is still at its name,
    // as FWriteLogFile does for its line. Throws what a change of name
    // throws (that line is lost to the file). Once the stop has begun to
    // close the file, the line is dropped quietly, as FWriteLogFile drops
    // it, also in the middle of a group (the stop waits for one line at
    // most): false then, and the line goes nowhere.
    bool Add(const LineMaker& line, std::string& console);
    // The same for a line without a stamp.
    bool Add(std::string_view line, std::string& console);

    struct Outcome {
        std::size_t failedLine;  // the first line (counted by Add from 0) whose write failed, or NoFailure
        int failureCode;         // its I/O error code
    };

    // Hands the lines still held to the operating system and releases the
    // lock, running `beforeRelease` just before (while no other writer and
    // no stop can come between; not at all when the group never held the
    // file, because the stop had begun). A line cut by a failed write is
    // taken back out whole.
    Outcome Write(const std::function<void()>& beforeRelease = {});

private:
    friend class ProtocolFile;
    // Writes bytes_ into the open file.
    void WriteHeld();

    struct Piece {
        std::size_t end;   // one past the piece's last byte in bytes_
        std::size_t line;  // the Add that made it (header lines count for the line that opened the file)
    };

    std::unique_lock<std::timed_mutex> lock_;
    std::string* console_ = nullptr;  // where the current Add's trace lines go
    std::size_t lines_ = 0;           // Adds since the last Write
    std::string bytes_;               // lines for the open file, not yet written
    std::vector<Piece> pieces_;
    std::size_t firstFailedLine_ = NoFailure;
    int failureCode_ = 0;
};

// What the file state holds, for the stop and for tests.
std::string CurrentLogFileName();
std::string CurrentNextLogFileName();
bool LogFileIsOpen();

// Back to the state of process start (tests only).
void ResetLogFileForTesting();
