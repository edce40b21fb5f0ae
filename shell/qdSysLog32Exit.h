// The stop on a console control event (Ctrl+C, Ctrl+Break, closing of the
// console, logoff, shutdown): the protocol file gets its trailer, the UDP
// listener's socket is closed, and the process ends with exit code 99.
#pragma once

// Runs on the control event's own thread and never returns.
[[noreturn]] void CTRLHaendler();
