// The console's control events: Ctrl+C, Ctrl+Break, closing of the console,
// logoff and shutdown (SIGINT, SIGQUIT, SIGHUP, SIGTERM on POSIX). A Ctrl+C
// (on POSIX also a Ctrl+Break or the closing) ignored when the program
// started stays ignored.
#pragma once

namespace platform {

using ControlEventHandler = void (*)();

// The handler runs outside the main thread, never inside an asynchronous
// signal handler. On POSIX one waiting thread runs it for one event after
// the other (signals of one kind that arrive before it has taken the first
// are one); on Windows two events can run it at the same time. Call it
// before any other thread exists: on POSIX the events are blocked for every
// thread created afterwards. Throws std::system_error when the waiting
// thread cannot be made; the events then stay blocked until the end.
void RegisterControlEventHandler(ControlEventHandler handler);

// Makes writes to a closed pipe, and writes past the file size limit, fail
// with an error instead of ending the process.
void MakeFailedWritesErrors();

}  // namespace platform
