/*
 * Raises the soft limit on open files towards a wanted count and returns the limit then in force,
 * or 0 if it cannot be read.
 */
#include "tests/support/OwnLimits.h"

#include <sys/resource.h>

namespace platform::testing {

long long RaiseOpenFileLimit(long long wanted) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
    rlim_t target = static_cast<rlim_t>(wanted);
    if (files.rlim_cur < target) {
        // The hard limit is the ceiling: wanting 4096 under a hard limit of 1024 asks for 1024.
        files.rlim_cur = target < files.rlim_max ? target : files.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &files);
        (void)::getrlimit(RLIMIT_NOFILE, &files);
    }
    return static_cast<long long>(files.rlim_cur);
}

}  // namespace platform::testing
