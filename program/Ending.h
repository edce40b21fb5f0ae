// How the receiver ends when it ends itself: within one budget from the
// cause to the end of the process, whatever the console, standard error or
// a writer holding the protocol file do meanwhile.
#pragma once

#include <chrono>
#include <string_view>

// Every step of an end takes what is left of it; a step the system holds
// up beyond it (a write that never returns) is cut short by ending the
// process from beside it.
inline constexpr std::chrono::seconds StopBudget{3};

// From a thread of its own, whatever the caller is doing then. False when
// no thread could be made.
bool EndAtTheLatest(int exitCode, std::chrono::steady_clock::time_point deadline) noexcept;

// To the console, or to standard error when the console fails.
void WriteLastWords(std::string_view text, std::chrono::steady_clock::time_point deadline) noexcept;

// Once the outputs have written what is queued, or at `deadline`.
[[noreturn]] void EndAfterOutputs(int exitCode, std::chrono::steady_clock::time_point deadline);

// For a thread that must not wait (one that holds the protocol file): the
// same from another thread, within the budget.
void EndSoon(int exitCode) noexcept;
