/*
 * Ends the process through platform::EndProcess, from a side thread at a deadline or once the
 * console has drained. Deadlines are absolute, so successive steps share one budget instead of
 * each starting a new one.
 */
#include "program/Ending.h"

#include <thread>

#include "console/ConsoleQueue.h"
#include "platform/Process.h"
#include "platform/Threads.h"

bool EndAtTheLatest(int exitCode, std::chrono::steady_clock::time_point deadline) noexcept {
    try {
        // Captured by value: the caller may have returned long before the thread wakes.
        platform::StartThread(64 * 1024, [exitCode, deadline] {
            std::this_thread::sleep_until(deadline);
            platform::EndProcess(exitCode);
        });
        return true;
    } catch (...) {
        return false;
    }
}

void WriteLastWords(std::string_view text, std::chrono::steady_clock::time_point deadline) noexcept {
    try {
        (void)console::WriteConsoleText(text, deadline);
    } catch (...) {
        console::WriteErrorText(text);
    }
}

void EndAfterOutputs(int exitCode, std::chrono::steady_clock::time_point deadline) {
    (void)console::DrainConsoleWithin(deadline);
    platform::EndProcess(exitCode);
}

void EndSoon(int exitCode) noexcept {
    // Fixed before the thread starts, so a slow start uses up budget too.
    const auto deadline = std::chrono::steady_clock::now() + StopBudget;
    try {
        platform::StartThread(64 * 1024, [exitCode, deadline] { EndAfterOutputs(exitCode, deadline); });
    } catch (...) {
        // No thread to spare: the end comes at once.
        platform::EndProcess(exitCode);
    }
}
