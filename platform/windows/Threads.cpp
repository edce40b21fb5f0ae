// Threads.h on Windows: _beginthreadex with a stack size of its own.
#include "platform/Threads.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <process.h>
#include <system_error>

#include <windows.h>

namespace platform {
namespace {

unsigned __stdcall RunWork(void* argument) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    [&]() noexcept { (*work)(); }();
    return 0;
}

}  // namespace

void StartThread(std::size_t stackBytes, std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    // The size reserves the stack's addresses; pages are committed as the
    // stack grows into them.
    std::uintptr_t thread = ::_beginthreadex(nullptr, static_cast<unsigned>(stackBytes), RunWork, owned.get(),
                                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) throw std::system_error(errno, std::generic_category(), "Thread kann nicht erstellt werden");
    owned.release();  // the thread's own now
    ::CloseHandle(reinterpret_cast<HANDLE>(thread));
}

void RaiseMainThreadStack() {}

}  // namespace platform
