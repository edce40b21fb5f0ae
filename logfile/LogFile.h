// The protocol file: its name for the current date, header, lines, trailer
// and close. Every line is written as part of a group (a single line is a
// group of one), which holds the file from its first line until its lines
// have left the process, so neither another writer nor the stop comes
// between them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "program/DateTimeText.h"

// The name after -f ("*" stands for the date). Set once by the start-up.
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
// once.
void FWriteLogFile(const std::string& line);

// The stop's first step: no writer takes the file any more.
void FStopWriters();

// The stop's close: no writer takes the file any more (a waiting writer
// lets it go at once, so hundreds of them cannot keep the stop waiting);
// writes the trailer and closes the file for the rest of the process. A
// failed close queues "IOResult:" and the code for the console and ends
// the process with exit code 99 (see EndSoon). A writer that holds the file
// past `deadline` costs the trailer.
void FCloseLogFile(std::chrono::steady_clock::time_point deadline);

// Builds a line at the moment it is placed: the same reading of the clock
// chooses its file, so its stamp always agrees with the file's date.
class LineMaker {
public:
    virtual void AppendLine(std::string& out, const platform::LocalDateTime& moment) const = 0;

protected:
    ~LineMaker() = default;
};

// Makes a group's lines at once, for the one moment that chose their file:
// lines without trace lines.
class LinesMaker {
public:
    // Appends the lines to `out`, each with its CR LF, and one past each
    // one's CR LF to `lineEnds`.
    virtual void AppendLines(std::string& out, std::vector<std::size_t>& lineEnds,
                             const platform::LocalDateTime& moment) const = 0;

protected:
    ~LinesMaker() = default;
};

// Lines written as one group. Each line Add places has its own reading of
// the clock, so a change of date between two lines puts them on either
// side of the trailer and the new header. The directory and the file's
// place on disk are looked at once, when the group takes the file: no line
// of this process reaches the file between that look and the group's
// write. A line that cannot be written is left out and the lines after it
// still go; the operator is told once when the file stops taking lines and
// once when it takes them again. The held lines wait in the file's text: a
// group keeps nothing between its holds. One group per thread; reusable
// after Write.
class LogFileGroup {
public:
    LogFileGroup() = default;
    LogFileGroup(const LogFileGroup&) = delete;
    LogFileGroup& operator=(const LogFileGroup&) = delete;
    ~LogFileGroup();

    // Adds the line `line` builds (without its line end); its trace lines
    // are appended to `traces` with CR LF, or go to the console at once when
    // it is null. Throws what a change of file throws (that line is lost).
    // False, the line going nowhere, once the stop has begun to close the
    // file, also in the middle of a group (the stop waits for one line at
    // most), or after a failed close.
    bool Add(const LineMaker& line, std::string* traces);
    // The same for a line without a stamp.
    bool Add(std::string_view line, std::string* traces);
    // Adds lines without trace lines, all for one reading of the clock,
    // which chooses their file. Made before the file was taken, where their
    // bytes do not depend on the moment (no stamp): `lines` one after
    // another, each with its CR LF, `lineEnds` one past each one's CR LF,
    // written from `lines` itself, so the file is held only for the write.
    // Or made by `lines` in the file's text, for that moment. A failed write
    // costs whole lines, as in any group. False, the lines going nowhere,
    // once the stop has begun to close the file. Throws what a change of
    // file throws (none of them placed).
    bool AddMade(std::string_view lines, std::span<const std::size_t> lineEnds);
    bool AddMade(const LinesMaker& lines);

    // Hands the held lines to the operating system and releases the file,
    // running `beforeRelease` just before, so what it queues for the console
    // follows the file's order (not at all when the group never held the
    // file). It must not wait.
    void Write(const std::function<void()>& beforeRelease = {});

private:
    friend class ProtocolFile;

    // Takes the file for the group's first lines and runs `place` on it.
    template <class PlaceLines>
    bool Place(PlaceLines place, std::string* traces);

    std::unique_lock<std::mutex> lock_;
    std::string* traces_ = nullptr;  // where the current Add's trace lines go; null: the console
};

// What the file state holds (tests only).
std::string CurrentLogFileName();
bool LogFileIsOpen();

// Back to the state of process start (tests only).
void ResetLogFileForTesting();
