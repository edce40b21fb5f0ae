// The protocol file: its name for the current date, the header whenever a
// file is opened, each line written and handed to the operating system, the
// trailer and the close. Every operation runs alone: one lock serialises the
// whole of a line's FWriteLogFile and the close at a stop.
#pragma once

#include <string>

// The name after -f, unchanged ("*" stands for the date). Set once by the
// start-up before the file is opened.
extern std::string LogBaseName;

// The protocol file name for the current date; creates the name's directory
// where it is missing. Throws Exception "Das Verzeichnis kann nicht erstellt
// werden" when the name has no directory part.
std::string FCheckLogName(const std::string& name);

// Opens (appending) or creates the file `name` and writes its header.
// Throws EInOutError with the cause's code.
void FOpenLogFile(const std::string& name);

// Writes one line to the protocol file, first changing files when the name
// for the current date has changed. The line has left the process when the
// call returns. Throws the I/O error of a failed write.
void FWriteLogFile(const std::string& line);

// The stop's close: writes the trailer, closes the file and keeps every later
// writer out for the rest of the process, so no line follows the trailer.
// A close that fails writes "IOResult:" and the code, and ends the process
// with exit code 99.
void FCloseLogFile();

// What the file state holds, for the stop and for tests.
std::string CurrentLogFileName();
std::string CurrentNextLogFileName();
bool LogFileIsOpen();

// Back to the state of process start (tests only).
void ResetLogFileForTesting();
