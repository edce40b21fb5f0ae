// The console's control events: Ctrl+C, Ctrl+Break, closing of the
// console, logoff and shutdown. On POSIX these are SIGINT, SIGQUIT, SIGHUP
// and SIGTERM.
#pragma once

namespace platform {

using ControlEventHandler = void (*)();

// Registers the handler. It runs on a thread of its own, never inside an
// asynchronous signal handler, once for each event; every kind of event
// runs it alike. Call it before any other thread exists: on POSIX the
// events are blocked for every thread created afterwards.
void RegisterControlEventHandler(ControlEventHandler handler);

// Makes writes to a closed pipe, and writes past the file size limit, fail
// with an error instead of ending the process.
void IgnoreBrokenPipes();

}  // namespace platform
