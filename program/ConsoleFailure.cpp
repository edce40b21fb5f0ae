#include "program/ConsoleFailure.h"

#include <atomic>
#include <string>

#include "platform/Console.h"
#include "platform/Exceptions.h"

void ReportConsoleFailure(const EInOutError& error) noexcept {
    // Every group after a broken pipe fails the same way: one report says it.
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    try {
        platform::WriteErrorText("Konsolenausgabe fehlgeschlagen: " + std::string(error.what()) + ".\r\n");
    } catch (...) {
        // No memory for the text: nothing more to tell anyone.
    }
}

void WriteConsoleTextOrError(std::string_view text) noexcept {
    try {
        platform::WriteConsoleText(text);
    } catch (...) {
        platform::WriteErrorText(text);
    }
}

void WriteConsoleLineOrError(std::string_view line) noexcept {
    try {
        platform::WriteConsoleLine(line);
    } catch (...) {
        platform::WriteErrorText(line);
        platform::WriteErrorText("\r\n");
    }
}
