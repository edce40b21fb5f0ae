#include "shell/qdSysLog32Exit.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "logfile/LogFile.h"
#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "platform/Threads.h"
#include "reception/Main.h"
#include "program/ProgramState.h"

namespace {

// The whole stop, from the event to the end of the process. Every step
// takes what is left of it: the wait for the protocol file (a writer in the
// middle of a group), the console's queue (a paused terminal, a stalled
// pipe). A step the system holds up beyond it (a write that never returns)
// is cut short by ending the process from beside the stop.
constexpr std::chrono::seconds StopBudget{3};

void Trace(const char* line) {
    if (ShowSysInfo) platform::QueueConsoleLine(line);
}

}  // namespace

void CTRLHaendler() {
    // A second event while the first is handled changes nothing: the first
    // run ends the process.
    static std::atomic<bool> stopping{false};
    if (stopping.exchange(true)) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    const auto deadline = std::chrono::steady_clock::now() + StopBudget;
    try {
        platform::StartThread(64 * 1024, [deadline] {
            std::this_thread::sleep_until(deadline);
            platform::EndProcess(99);
        });
    } catch (const std::system_error&) {
        // No thread to spare: the steps' own waits still end by the deadline.
    }

    if (LogToFile) {
        Trace("  >>CTRLHaendler.FCloseLogFile");
        try {
            // A failed close ends the process itself, with 99; a writer that
            // keeps the file past the deadline costs the trailer only.
            FCloseLogFile(deadline);
        } catch (const Exception&) {
            // The trailer could not be written: the lines before it are in
            // the file already, and the stop goes on.
        }
    }
    Trace("  >>CTRLHaendler.ListenerDisconnect");
    // Before the start-up has made the module there is no socket to close.
    if (TDataModule1* module = DataModule1.load()) module->WinshoeUDPListener1.CloseSocket();
    // What the file holds, the console shows, as far as the budget allows.
    (void)platform::CloseConsoleWithin(deadline);
    platform::EndProcess(99);
}
