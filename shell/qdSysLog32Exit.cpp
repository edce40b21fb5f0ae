#include "shell/qdSysLog32Exit.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "logfile/LogFile.h"
#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "reception/Main.h"
#include "program/ProgramState.h"

namespace {

// How long the stop waits for a console that takes nothing (a terminal
// paused with Ctrl+S, a pipe whose reader stalls) before it gives a trace
// line up.
constexpr std::chrono::milliseconds TraceWait{500};

// The longest the stop's steps may take together. A write that the system
// holds up (the trailer into a FIFO nobody reads, a trace line into a
// console that took its room back) cannot be bounded by a lock's wait: the
// process is ended from beside the stop when its steps are not done by then.
constexpr std::chrono::seconds StopLimit{5};

// A trace line that cannot be written must not keep the stop from its
// other steps or from ending the process.
void Trace(const char* line) {
    if (!ShowSysInfo) return;
    try {
        (void)platform::WriteConsoleLineWithin(line, TraceWait);
    } catch (const Exception&) {
    }
}

}  // namespace

void CTRLHaendler() {
    // A second event while the first is handled changes nothing: the first
    // run ends the process.
    static std::atomic<bool> stopping{false};
    if (stopping.exchange(true)) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    try {
        std::thread([] {
            std::this_thread::sleep_for(StopLimit);
            platform::EndProcess(99);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the steps' own waits still end.
    }

    if (LogToFile) {
        Trace("  >>CTRLHaendler.FCloseLogFile");
        try {
            // A failed close ends the process itself, with 99; a writer that
            // keeps the file past the wait costs the trailer only.
            (void)FCloseLogFile();
        } catch (const Exception&) {
            // The trailer could not be written: the lines before it are in
            // the file already, and the stop goes on.
        }
    }
    Trace("  >>CTRLHaendler.ListenerDisconnect");
    // Before the start-up has made the module there is no socket to close.
    if (TDataModule1* module = DataModule1.load()) module->WinshoeUDPListener1.CloseSocket();
    platform::EndProcess(99);
}
