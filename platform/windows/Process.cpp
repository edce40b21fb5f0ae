// Process.h on Windows: the raw command line split by the Windows rules (CommandLineSplit.h).
#include "platform/Process.h"

#include <malloc.h>
#include <windows.h>

#include "platform/CommandLineSplit.h"

namespace platform {

std::string ProgramFilePath() {
    char path[MAX_PATH + 1] = {};
    DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

// Windows hands a program its command line as one text; the C runtime's own
// splitting (argv) follows other rules, so it is not used.
std::vector<std::string> CommandLineArguments(int, char**) {
    const char* line = ::GetCommandLineA();
    return SplitCommandLine(line != nullptr ? line : "");
}

namespace {

bool Compare(std::string_view left, std::string_view right, DWORD flags) {
    // CompareStringA takes int lengths; texts beyond that are never switches.
    constexpr std::size_t Largest = 0x7fffffff;
    if (left.size() > Largest || right.size() > Largest) return false;
    // An empty view may carry no pointer at all; the call wants one.
    const char* leftText = left.empty() ? "" : left.data();
    const char* rightText = right.empty() ? "" : right.data();
    return ::CompareStringA(LOCALE_USER_DEFAULT, flags, leftText, static_cast<int>(left.size()), rightText,
                            static_cast<int>(right.size())) == CSTR_EQUAL;
}

}  // namespace

bool SameText(std::string_view left, std::string_view right) { return Compare(left, right, 0); }

bool SameTextIgnoringCase(std::string_view left, std::string_view right) {
    return Compare(left, right, NORM_IGNORECASE);
}

// Windows never hands a closed standard handle's slot to a file opened
// later, and the console writer tests the handle at every line.
void GuardStandardHandles() {}

// The process heap gives blocks of long lines (far above its own limit for
// blocks it keeps) back to the system when they are freed.
void GiveFreedMemoryBack() {}

// The C runtime's heap gives the pages it no longer uses back.
void TrimFreedMemory() { (void)::_heapmin(); }

// Sockets are not counted against a limit of open files here.
void RaiseOpenFileLimit() {}

// CompareStringA reads the user's default locale by itself at every call.
void LoadUserLocale() {}

void EndProcess(int exitCode) {
    // Like _exit on POSIX: no destructors, no exit routines.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exitCode));
    ::ExitProcess(static_cast<UINT>(exitCode));
}

}  // namespace platform
