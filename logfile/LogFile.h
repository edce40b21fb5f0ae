// The protocol file: its name for the current date, the header whenever a
// file is opened, the lines written and handed to the operating system, the
// trailer and the close. Every line is written as part of a group (a single
// line is a group of one): the group holds the file from its first line
// until its lines have left the process, so neither another writer nor the
// stop comes between them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "program/DateTimeText.h"

// The name after -f, unchanged ("*" stands for the date). Set once by the
// start-up before the file is opened.
extern std::string LogBaseName;

// The protocol file name for the current date; creates the name's directory
// where it is missing, but none named with a "*". Throws Exception "Das
// Verzeichnis kann nicht erstellt werden" when the name has no directory
// part, or when it is relative and its first directory does not exist.
std::string FCheckLogName(const std::string& name);

// Opens (appending) or creates the file `name` and writes its header. Throws
// EInOutError with the cause's code.
void FOpenLogFile(const std::string& name);

// Writes one line as a group of one; its trace lines go to the console at
// once. Throws what the group's Add throws.
void FWriteLogFile(const std::string& line);

// The stop's first step: from its call on no writer takes the file any more,
// as in FCloseLogFile, which follows.
void FStopWriters();

// The stop's close: from its call on no writer takes the file any more (a
// writer that was waiting for it lets it go at once, so hundreds of them
// cannot keep the stop waiting); writes the trailer, closes the file and
// keeps every later writer out for the rest of the process, so no line
// follows the trailer. A close that fails queues "IOResult:" and the code
// for the console, and ends the process with exit code 99 from another
// thread (see EndSoon), after which no line is placed. Waits until `deadline` at most
// for a writer that holds the file; the trailer is given up after that.
void FCloseLogFile(std::chrono::steady_clock::time_point deadline);

// Builds a line at the moment it is placed: the same reading of the clock
// chooses its file, so a stamp in the line always agrees with the file's
// date.
class LineMaker {
public:
    virtual void AppendLine(std::string& out, const platform::LocalDateTime& moment) const = 0;

protected:
    ~LineMaker() = default;
};

// Lines written as one group. Each line is placed for its own reading of
// the clock: a change of date between two lines writes the earlier lines
// into the old file before its trailer, and the later ones after the new
// file's header. The name is computed again only when the date text
// changes (with -i at every line, for its trace line); the directory and
// the file's place on disk are looked at once, when the group takes the
// file: no line of this process reaches the file between that look and the
// group's write. The lines go to the operating system together, in Write;
// the trace lines of -i are appended to the text the caller passes, in the
// place a line at a time would give them. A line that cannot be written is
// left out, and the lines after it are still written, each on its own
// account; the operator is told once when the file stops taking lines and
// once when it takes them again. The lines held wait in the file's own
// text, not the group's: a group keeps nothing between its holds. One
// group per thread; reusable after Write.
class LogFileGroup {
public:
    LogFileGroup() = default;
    LogFileGroup(const LogFileGroup&) = delete;
    LogFileGroup& operator=(const LogFileGroup&) = delete;
    ~LogFileGroup();

    // Adds the line `line` builds (without its line end), for the moment it
    // is placed; its trace lines are appended to `traces`, each with its
    // CR LF, or written to the console at once when `traces` is null.
    // Throws what a change of file throws (that line is lost to the file).
    // Once the stop has begun to close the file, the line is dropped, also
    // in the middle of a group (the stop waits for one line at most): false
    // then, and the line goes nowhere; the same after a failed close.
    bool Add(const LineMaker& line, std::string* traces);
    // The same for a line without a stamp.
    bool Add(std::string_view line, std::string* traces);

    // Hands the lines still held to the operating system and releases the
    // file, running `beforeRelease` just before (while no other writer and
    // no stop can come between, so what it queues for the console follows
    // the file's order; not at all when the group never held the file,
    // because the stop had begun). It must not wait. A line cut by a failed
    // write is taken back out whole.
    void Write(const std::function<void()>& beforeRelease = {});

private:
    friend class ProtocolFile;

    std::unique_lock<std::mutex> lock_;
    std::string* traces_ = nullptr;  // where the current Add's trace lines go; null: the console
};

// What the file state holds (tests only).
std::string CurrentLogFileName();
bool LogFileIsOpen();

// Back to the state of process start (tests only).
void ResetLogFileForTesting();
