#include "platform/ControlEvents.h"

#include <csignal>
#include <pthread.h>
#include <thread>

namespace platform {
namespace {

sigset_t ControlSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);   // Ctrl+C
    sigaddset(&signals, SIGQUIT);  // Ctrl+Break (Ctrl+\)
    sigaddset(&signals, SIGHUP);   // the console closed
    sigaddset(&signals, SIGTERM);  // logoff, shutdown
    return signals;
}

}  // namespace

void RegisterControlEventHandler(ControlEventHandler handler) {
    sigset_t signals = ControlSignals();
    // Blocked here, before any other thread exists, so that every thread
    // inherits the mask and only the waiting thread below takes them.
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, handler] {
        for (;;) {
            int received = 0;
            if (::sigwait(&signals, &received) == 0) handler();
        }
    }).detach();
}

void IgnoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file size limit (ulimit -f) then fails with EFBIG,
    // a full disk like any other, instead of ending the process mid-line.
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
