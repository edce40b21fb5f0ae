// What the operator learns when standard output fails: the failure once, on
// standard error, and the texts that must reach someone written there too.
#pragma once

#include <string_view>

class EInOutError;

// Tells once per run, on standard error, that a console write failed
// ("Konsolenausgabe fehlgeschlagen: " and the error's message). The
// receiver goes on: the protocol file still gets every line, and later
// console writes are tried again (a full disk may have room again).
void ReportConsoleFailure(const EInOutError& error) noexcept;

// Writes `text` (which carries its own line ends) or `line` (CR LF added)
// to the console; when that fails, to standard error instead. Never throws:
// for the error report, the failure message and the other last words.
void WriteConsoleTextOrError(std::string_view text) noexcept;
void WriteConsoleLineOrError(std::string_view line) noexcept;
