// What the operator learns when standard output fails: the failure once, on
// standard error.
#pragma once

class EInOutError;

// Tells once per run, on standard error, that a console write failed
// ("Konsolenausgabe fehlgeschlagen: " and the error's message). The
// receiver goes on: the protocol file still gets every line, and later
// console writes are tried again (a full disk may have room again).
void ReportConsoleFailure(const EInOutError& error) noexcept;
