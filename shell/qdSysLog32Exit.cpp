#include "shell/qdSysLog32Exit.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "console/ConsoleQueue.h"
#include "logfile/LogFile.h"
#include "platform/Exceptions.h"
#include "program/Ending.h"
#include "program/ProgramState.h"
#include "reception/Main.h"

namespace {

void Trace(const char* line) {
    if (ShowSysInfo) console::QueueStopLine(line);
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
    // Without a thread to spare the steps' own waits still end by the deadline.
    (void)EndAtTheLatest(99, deadline);

    // No line is taken from here on: with -f the file takes none (its lines
    // reach the console before the file is let go), without it the console.
    if (LogToFile) {
        FStopWriters();
    } else {
        console::CloseConsole();
    }
    // Streaming connections would compete with the stop for the processor:
    // they end as if their peers had closed, what they hold going nowhere.
    TDataModule1* module = DataModule1.load();
    if (module != nullptr) module->WinshoeListener1.CloseConnections();
    if (LogToFile) {
        Trace("  >>CTRLHaendler.FCloseLogFile");
        try {
            FCloseLogFile(deadline);
        } catch (const Exception&) {
            // No trailer: the lines before it are in the file already.
        }
    }
    // Every line the file holds is queued now; the stop's last trace line
    // is the console's last.
    console::CloseConsole();
    Trace("  >>CTRLHaendler.ListenerDisconnect");
    if (module != nullptr) module->WinshoeUDPListener1.CloseSocket();
    EndAfterOutputs(99, deadline);
}
