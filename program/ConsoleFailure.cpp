#include "program/ConsoleFailure.h"

#include <atomic>
#include <string>

#include "console/ConsoleQueue.h"
#include "platform/Exceptions.h"

void ReportConsoleFailure(const EInOutError& error) noexcept {
    // Every group after a broken pipe fails the same way: one report says it.
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    try {
        console::WriteErrorText("Konsolenausgabe fehlgeschlagen: " + std::string(error.what()) + ".\r\n");
    } catch (...) {
        // No memory for the text: nothing more to tell anyone.
    }
}
