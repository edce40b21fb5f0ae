#include "platform/Console.h"

#include <string>

#include <windows.h>

#include "platform/Exceptions.h"
#include "platform/Files.h"

namespace platform {
namespace {

// Guards standard output: one whole line at a time.
std::timed_mutex consoleLock;

// WriteFile on the standard output handle passes every byte as it is: no
// C runtime text mode stands between us and a pipe or file, so CR LF stays
// CR LF and no byte is translated.
void WriteAll(const char* next, std::size_t left) {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    while (left > 0) {
        DWORD piece = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
        DWORD written = 0;
        if (output == nullptr || output == INVALID_HANDLE_VALUE) {
            throw EInOutError(InOutCode::InvalidHandle);
        }
        if (!::WriteFile(output, next, piece, &written, nullptr)) {
            throw EInOutError(InOutCodeFromErrno(static_cast<int>(::GetLastError())));
        }
        if (written == 0) throw EInOutError(InOutCode::DiskFull);
        next += written;
        left -= written;
    }
}

}  // namespace

void WriteConsoleLine(std::string_view line) {
    // The line and its CR LF leave in one call, so a reader never sees a
    // line without its end.
    thread_local std::string buffer;
    buffer.assign(line);
    buffer += "\r\n";
    std::lock_guard<std::timed_mutex> guard(consoleLock);
    WriteAll(buffer.data(), buffer.size());
}

void WriteConsoleText(std::string_view text) {
    std::lock_guard<std::timed_mutex> guard(consoleLock);
    WriteAll(text.data(), text.size());
}

void WriteConsoleBytes(std::string_view bytes) {
    ConsoleReservation console;
    console.Write(bytes);
}

ConsoleReservation::ConsoleReservation() : guard_(consoleLock) {}

void ConsoleReservation::Write(std::string_view bytes) {
    if (!bytes.empty()) WriteAll(bytes.data(), bytes.size());
}

// The NUL device is not told apart from a real console here: every byte is
// written as operated.
bool ConsoleDiscardsEverything() { return false; }

std::timed_mutex& ConsoleLock() { return consoleLock; }

}  // namespace platform
