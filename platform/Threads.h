// Threads with a stack of the size their work needs. The system's default
// follows `ulimit -s`: 8 MiB on Linux reserves far more than a connection
// uses, and a small limit (16 KiB) far less than it needs.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Runs `work` on a new detached thread whose stack holds `stackBytes`
// (rounded up to what the system takes). Throws std::system_error when the
// system makes no thread (too many threads, no memory for its stack), and
// std::bad_alloc. Like std::thread, an exception that leaves `work` ends
// the process.
void StartThread(std::size_t stackBytes, std::function<void()> work);

// Lets the main thread's stack grow to 8 MiB where the limit it was
// started with (`ulimit -s`) is smaller and the hard limit allows it: the
// start-up (a locale's loading among it) and the handling of datagrams run
// there, and 16 KiB is too little for them. Nothing to do on Windows, where
// the program file sets the main thread's stack.
void RaiseMainThreadStack();

}  // namespace platform
