// What the operator learns when standard output fails: the failure once
// per run, on standard error. The receiver goes on: the protocol file still
// gets every line, and later console writes are tried again (a full disk
// may have room again).
#pragma once

class EInOutError;

void ReportConsoleFailure(const EInOutError& error) noexcept;
