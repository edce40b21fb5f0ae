// Preloaded into the receiver by a test: every close of a regular file whose
// path ends with QDSYSLOG_FAILING_CLOSE fails with EIO, after the file has
// really been closed, as a close on a network file system fails when the
// server has lost the last writes. Nothing else changes.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int close(int descriptor) {
    using Close = int (*)(int);
    static const Close real = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
    const char* ending = std::getenv("QDSYSLOG_FAILING_CLOSE");
    struct stat status {};
    if (ending == nullptr || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return real(descriptor);
    char link[64];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    ssize_t length = ::readlink(link, path, sizeof path - 1);
    std::size_t endingLength = std::strlen(ending);
    if (length < 0 || static_cast<std::size_t>(length) < endingLength ||
        std::memcmp(path + length - endingLength, ending, endingLength) != 0) {
        return real(descriptor);
    }
    (void)real(descriptor);
    errno = EIO;
    return -1;
}
