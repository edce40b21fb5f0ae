// The CPU time a running process has used so far, all its threads together
// (those that have ended included), to the microsecond:
//
//   process_cpu_time PID...      one line per PID: the microseconds
//
// /proc/PID/stat counts in clock ticks (10 ms on most machines), too coarse
// for a receiver that takes a few hundredths of a second for half a million
// lines. Exit code 1 when a PID is not there (its line says "-").
#include <time.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: process_cpu_time PID...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        clockid_t clock;
        timespec used{};
        if (clock_getcpuclockid(static_cast<pid_t>(std::atol(argv[i])), &clock) != 0 ||
            clock_gettime(clock, &used) != 0) {
            std::puts("-");
            status = 1;
            continue;
        }
        std::printf("%lld\n", static_cast<long long>(used.tv_sec) * 1000000 + used.tv_nsec / 1000);
    }
    return status;
}
