// How the receiver ends when it ends itself: within one budget from the
// cause to the end of the process, whatever the console, standard error or
// a writer holding the protocol file do meanwhile.
#pragma once

#include <chrono>
#include <string_view>

// The whole of an end: every step takes what is left of it (the wait for
// the protocol file, the outputs' queues), and a step the system holds up
// beyond it (a write that never returns) is cut short by ending the process
// from beside it.
inline constexpr std::chrono::seconds StopBudget{3};

// Ends the process with `exitCode` at `deadline` from a thread of its own,
// whatever the caller is doing then. False when no thread could be made.
bool EndAtTheLatest(int exitCode, std::chrono::steady_clock::time_point deadline) noexcept;

// The last words before the end (the error report, the failure message):
// written to the console, or to standard error when the console fails.
// Waits until `deadline` at most.
void WriteLastWords(std::string_view text, std::chrono::steady_clock::time_point deadline) noexcept;

// Waits until the outputs have written what is queued, or until
// `deadline`, and ends the process with `exitCode`.
[[noreturn]] void EndAfterOutputs(int exitCode, std::chrono::steady_clock::time_point deadline);

// For a thread that must not wait (one that holds the protocol file): the
// process ends with `exitCode` from another thread once the outputs have
// written what is queued, within the budget.
void EndSoon(int exitCode) noexcept;
