#include "shell/qdSysLog32Exit.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "logfile/LogFile.h"
#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "reception/Main.h"
#include "program/ProgramState.h"

namespace {

// A trace line that cannot be written must not keep the stop from its
// other steps or from ending the process.
void Trace(const char* line) {
    if (!ShowSysInfo) return;
    try {
        platform::WriteConsoleLine(line);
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

    if (LogToFile) {
        Trace("  >>CTRLHaendler.FCloseLogFile");
        try {
            FCloseLogFile();  // a failed close ends the process itself, with 99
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
