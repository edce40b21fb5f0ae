// Process.h on POSIX.
#include "platform/Process.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <clocale>
#include <cwchar>
#include <cwctype>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

std::string ProgramFilePath() {
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) {
        if (argv[index][0] != '\0') arguments.emplace_back(argv[index]);
    }
    return arguments;
}

void GuardStandardHandles() {
    for (int handle = 0; handle <= 2; ++handle) {
        if (::fcntl(handle, F_GETFD) != -1) continue;
        // Opened for reading only, so that writes to it fail (EBADF).
        int standIn = ::open("/dev/null", O_RDONLY);
        if (standIn >= 0 && standIn != handle) {
            ::dup2(standIn, handle);
            ::close(standIn);
        }
    }
}

void RaiseOpenFileLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
}

void GiveFreedMemoryBack() {
#ifdef __GLIBC__
    // A fixed threshold: glibc would otherwise raise it after the first
    // large free, and keep the blocks of later long lines in its heaps.
    (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Fixed too, above what the groups of lines take and give back in
    // turn: with glibc's 128 KiB the heap's top went back to the system
    // after a group and came back cleared page by page for the next, a
    // third of the main thread's time for datagrams at full speed. The
    // trim after a burst of connections still gives everything back.
    (void)::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    // Eight heaps for all threads, not glibc's eight per core: the free top
    // of each but the first stays with the process whatever the trim does.
    // The threads' caches of small blocks keep the heaps' locks rare.
    (void)::mallopt(M_ARENA_MAX, 8);
#endif
}

void TrimFreedMemory() {
#ifdef __GLIBC__
    // Free pages in the middle of a heap go too, not only its top: the
    // buffers of thousands of connections lie between ones still in use.
    (void)::malloc_trim(0);
#endif
}

void LoadUserLocale() { std::setlocale(LC_CTYPE, ""); }

namespace {

// By the user's character set; false when the text is not valid there.
bool Decode(std::string_view text, std::wstring& out) {
    std::mbstate_t state{};
    const char* next = text.data();
    const char* end = text.data() + text.size();
    while (next < end) {
        wchar_t character;
        std::size_t used = std::mbrtowc(&character, next, static_cast<std::size_t>(end - next), &state);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) return false;
        if (used == 0) used = 1;  // an embedded NUL
        out.push_back(character);
        next += used;
    }
    return true;
}

}  // namespace

bool SameText(std::string_view left, std::string_view right) { return left == right; }

bool SameTextIgnoringCase(std::string_view left, std::string_view right) {
    std::wstring wideLeft, wideRight;
    if (Decode(left, wideLeft) && Decode(right, wideRight)) {
        return std::ranges::equal(wideLeft, wideRight, [](wchar_t one, wchar_t other) {
            return std::towupper(static_cast<wint_t>(one)) == std::towupper(static_cast<wint_t>(other));
        });
    }
    return std::ranges::equal(left, right, [](unsigned char one, unsigned char other) {
        return std::toupper(one) == std::toupper(other);
    });
}

void EndProcess(int exitCode) { ::_exit(exitCode); }

}  // namespace platform
