// ControlEvents.h on POSIX: the signals blocked everywhere and taken by one waiting thread.
#include "platform/ControlEvents.h"

#include <csignal>
#include <pthread.h>

#include "platform/Threads.h"

namespace platform {
namespace {

bool IgnoredAtStart(int signal) {
    struct sigaction action {};
    return ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// nohup ignores SIGHUP, a script's background job SIGINT and SIGQUIT, to
// outlive the terminal or the script's Ctrl+C. Linux hands a blocked signal
// to sigwait even when it is ignored, so such a signal stays out of the set.
// SIGTERM, the stop of service managers and of kill, is always taken.
sigset_t ControlSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    // Ctrl+C, Ctrl+Break (Ctrl+\ on a terminal), the console closed
    for (int signal : {SIGINT, SIGQUIT, SIGHUP}) {
        if (!IgnoredAtStart(signal)) sigaddset(&signals, signal);
    }
    sigaddset(&signals, SIGTERM);  // logoff, shutdown
    return signals;
}

// The handler runs the stop on this thread. Measured, that ran with 16 KiB
// of stack; 256 KiB leaves a wide margin, whatever `ulimit -s` says.
constexpr std::size_t SignalStack = 256 * 1024;

}  // namespace

void RegisterControlEventHandler(ControlEventHandler handler) {
    sigset_t signals = ControlSignals();
    // Every thread made afterwards inherits the mask, so only the waiting
    // thread takes them.
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    StartThread(SignalStack, [signals, handler] {
        for (;;) {
            int received = 0;
            if (::sigwait(&signals, &received) == 0) handler();
        }
    });
}

void MakeFailedWritesErrors() {
    std::signal(SIGPIPE, SIG_IGN);
    // A write past `ulimit -f` then fails with EFBIG, a full disk like any
    // other, instead of ending the process mid-line.
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
