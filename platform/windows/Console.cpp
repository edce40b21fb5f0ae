#include "platform/Console.h"

#include <algorithm>
#include <string>

#include <windows.h>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/TimedLock.h"

namespace platform {
namespace {

// Guards standard output: one whole line at a time.
std::timed_mutex consoleLock;

// WriteFile on the standard output handle passes every byte as it is: no
// C runtime text mode stands between us and a pipe or file, so CR LF stays
// CR LF and no byte is translated. Gives 0 or the mapped code of the
// failure; `written` gets the bytes that went out.
int WriteAll(HANDLE output, const char* next, std::size_t left, std::size_t& written) {
    written = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return InOutCode::InvalidHandle;
    while (left > 0) {
        DWORD piece = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
        DWORD taken = 0;
        if (!::WriteFile(output, next, piece, &taken, nullptr)) {
            return InOutCodeFromErrno(static_cast<int>(::GetLastError()));
        }
        if (taken == 0) return InOutCode::DiskFull;
        next += taken;
        left -= taken;
        written += taken;
    }
    return 0;
}

// A write to a disk file that failed part way leaves a cut piece, which the
// next text would continue on the same line: it is cut off again, back to
// the last whole piece. A pipe or console cannot take bytes back.
void TakeBackCutPiece(HANDLE output, std::size_t written, std::span<const std::size_t> wholeEnds) {
    if (written == 0 || ::GetFileType(output) != FILE_TYPE_DISK) return;
    auto whole = std::upper_bound(wholeEnds.begin(), wholeEnds.end(), written);
    std::size_t keep = whole == wholeEnds.begin() ? 0 : *(whole - 1);
    LARGE_INTEGER back;
    back.QuadPart = -static_cast<LONGLONG>(written - keep);
    if (::SetFilePointerEx(output, back, nullptr, FILE_CURRENT)) (void)::SetEndOfFile(output);
}

void WriteOrThrow(std::string_view bytes, std::span<const std::size_t> wholeEnds) {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    std::size_t written = 0;
    int failure = WriteAll(output, bytes.data(), bytes.size(), written);
    if (failure == 0) return;
    TakeBackCutPiece(output, written, wholeEnds);
    throw EInOutError(failure);
}

}  // namespace

void WriteConsoleLine(std::string_view line) {
    // The line and its CR LF leave in one call, so a reader never sees a
    // line without its end.
    thread_local std::string buffer;
    buffer.assign(line);
    buffer += "\r\n";
    std::lock_guard<std::timed_mutex> guard(consoleLock);
    WriteOrThrow(buffer, {});
}

// Only the lock's wait is bounded here: a pipe cannot be asked for room
// without writing, so a write to a stalled pipe or a paused console waits
// (the stop's own bound ends the process then).
bool WriteConsoleLineWithin(std::string_view line, std::chrono::milliseconds bound) {
    std::unique_lock<std::timed_mutex> guard(consoleLock, std::defer_lock);
    if (!LockWithin(guard, bound)) return false;
    std::string buffer(line);
    buffer += "\r\n";
    WriteOrThrow(buffer, {});
    return true;
}

void WriteConsoleText(std::string_view text) {
    std::lock_guard<std::timed_mutex> guard(consoleLock);
    WriteOrThrow(text, {});
}

void WriteConsoleBytes(std::string_view bytes) {
    ConsoleReservation console;
    console.Write(bytes);
}

ConsoleReservation::ConsoleReservation() : guard_(consoleLock) {}

ConsoleReservation::ConsoleReservation(std::chrono::milliseconds bound)
    : guard_(consoleLock, std::defer_lock) {
    (void)LockWithin(guard_, bound);
}

void ConsoleReservation::Write(std::string_view bytes, std::span<const std::size_t> wholeEnds) {
    if (!bytes.empty()) WriteOrThrow(bytes, wholeEnds);
}

void WriteErrorText(std::string_view text) noexcept {
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    std::size_t written = 0;
    (void)WriteAll(error, text.data(), text.size(), written);
}

// The NUL device is not told apart from a real console here: every byte is
// written as operated.
bool ConsoleDiscardsEverything() { return false; }

std::timed_mutex& ConsoleLock() { return consoleLock; }

}  // namespace platform
