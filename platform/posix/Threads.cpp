// Threads.h on POSIX: pthreads with a stack size of their own.
#include "platform/Threads.h"

#include <climits>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

extern "C" void* RunWork(void* argument) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    [&]() noexcept { (*work)(); }();
    return nullptr;
}

std::size_t WholePages(std::size_t bytes) {
    long page = ::sysconf(_SC_PAGESIZE);
    std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
    const std::size_t least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    if (bytes < least) bytes = least;
    return (bytes + pageSize - 1) / pageSize * pageSize;
}

}  // namespace

void StartThread(std::size_t stackBytes, std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    pthread_attr_t attributes;
    int result = ::pthread_attr_init(&attributes);
    if (result == 0) result = ::pthread_attr_setstacksize(&attributes, WholePages(stackBytes));
    if (result == 0) result = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (result == 0) result = ::pthread_create(&thread, &attributes, RunWork, owned.get());
    ::pthread_attr_destroy(&attributes);
    if (result != 0) throw std::system_error(result, std::generic_category(), "Thread kann nicht erstellt werden");
    owned.release();  // the thread's own now
}

void RaiseMainThreadStack() {
    // The kernel checks the limit whenever the stack grows, so raising it
    // now serves the main thread from here on.
    constexpr rlim_t wanted = 8 * 1024 * 1024;
    rlimit stack{};
    if (::getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur >= wanted) return;
    stack.rlim_cur = stack.rlim_max < wanted ? stack.rlim_max : wanted;
    (void)::setrlimit(RLIMIT_STACK, &stack);
}

}  // namespace platform
