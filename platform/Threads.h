// Threads with a stack of the size their work needs. The system's default
// follows `ulimit -s`: 8 MiB on Linux reserves far more than a connection
// uses, and a small limit (16 KiB) far less than it needs.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// On a new detached thread whose stack holds `stackBytes`, rounded up to
// what the system takes. Throws std::system_error when the system makes no
// thread, and std::bad_alloc. An exception that leaves `work` ends the
// process, as with std::thread.
void StartThread(std::size_t stackBytes, std::function<void()> work);

// To 8 MiB where `ulimit -s` is smaller and the hard limit allows it: the
// start-up (a locale's loading among it) and the handling of datagrams run
// there, and 16 KiB is too little for them.
void RaiseMainThreadStack();

}  // namespace platform
