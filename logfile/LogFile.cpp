#include "logfile/LogFile.h"

#include <mutex>

#include "logfile/LogFileName.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "program/Banner.h"
#include "program/CommandLine.h"
#include "program/ProgramState.h"

std::string LogBaseName;

namespace {

// Guards LogFileName, NextLogFileName, LogText and stopped: a line's whole
// write (name test, change of files, write) and the stop's close each run
// under it, alone.
std::mutex logFileLock;
std::string LogFileName;
std::string NextLogFileName = "TempFileName";
platform::OutputFile LogText;
// Set by the stop's close: from then on lines are no longer written.
bool stopped = false;

const char* const CannotCreateDirectory = "Das Verzeichnis kann nicht erstellt werden";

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

void WriteTrace(const std::string& line) {
    if (ShowSysInfo) platform::WriteConsoleLine(line);
}

void WriteLine(const std::string& line);

void OpenLogFile(const std::string& name) {
    WriteTrace("  >>FOpenLogFile.LogFileName:" + name);
    LogFileName = name;
    LogText = platform::OutputFile::OpenForAppend(name);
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

void CloseLogFile() {
    // FWriteLogTrailer: straight to the file, without the name test.
    LogText.Write("\r\n  >>Naechste Protokolldatei = " + NextLogFileName + "\r\n");
    int code = LogText.Close();
    if (code != 0) {
        try {
            platform::WriteConsoleLine("IOResult:" + std::to_string(code));
        } catch (const Exception&) {
        }
        platform::EndProcess(99);
    }
}

void WriteLine(const std::string& line) {
    if (stopped) return;
    NextLogFileName = FCheckLogName(LogBaseName);
    if (!LogText.IsOpen()) {
        // An open that failed at a change of date is tried again at every
        // line, so one failure does not lose the rest of the run.
        OpenLogFile(NextLogFileName);
    } else if (NextLogFileName != LogFileName) {
        CloseLogFile();
        OpenLogFile(NextLogFileName);
    }
    std::string bytes;
    bytes.reserve(line.size() + 2);
    bytes += line;
    bytes += "\r\n";
    LogText.Write(bytes);
    LogText.Flush();
}

}  // namespace

std::string FCheckLogName(const std::string& name) {
    ForceDirectories(DirectoryPart(name));
    std::string result = LogFileNameForDate(name, platform::DateText(platform::Now()));
    WriteTrace("  >>FCheckLogName.Result:" + result);
    return result;
}

void FOpenLogFile(const std::string& name) {
    std::lock_guard<std::mutex> guard(logFileLock);
    OpenLogFile(name);
}

void FWriteLogFile(const std::string& line) {
    std::lock_guard<std::mutex> guard(logFileLock);
    WriteLine(line);
}

void FCloseLogFile() {
    std::lock_guard<std::mutex> guard(logFileLock);
    if (stopped) return;
    stopped = true;
    // A file whose reopening failed is not open: there is nothing to end.
    if (LogText.IsOpen()) CloseLogFile();
}

std::string CurrentLogFileName() {
    std::lock_guard<std::mutex> guard(logFileLock);
    return LogFileName;
}

std::string CurrentNextLogFileName() {
    std::lock_guard<std::mutex> guard(logFileLock);
    return NextLogFileName;
}

bool LogFileIsOpen() {
    std::lock_guard<std::mutex> guard(logFileLock);
    return LogText.IsOpen();
}

void ResetLogFileForTesting() {
    std::lock_guard<std::mutex> guard(logFileLock);
    LogText.Close();
    LogFileName.clear();
    NextLogFileName = "TempFileName";
    LogBaseName.clear();
    stopped = false;
}
