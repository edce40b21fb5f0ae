#include "platform/Console.h"

#include <string>
#include <thread>

#include <windows.h>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/OperatorText.h"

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
            throw EInOutError(InOutCodeFromSystemError(static_cast<int>(::GetLastError())));
        }
        if (written == 0) throw EInOutError(InOutCode::DiskFull);
        next += written;
        left -= written;
    }
}

// A real console shows characters, not bytes: the bytes of our UTF-8 words
// would come out in its OEM code page ("Ung├╝ltiger"). Files and
// pipes are not consoles and get the bytes.
bool IsRealConsole(HANDLE output) {
    DWORD mode = 0;
    return output != nullptr && output != INVALID_HANDLE_VALUE && ::GetConsoleMode(output, &mode) != 0;
}

const UpperHalf& LegacyCodePage() {
    static const UpperHalf table = [] {
        UpperHalf characters{};
        for (std::size_t index = 0; index < characters.size(); ++index) {
            char byte = static_cast<char>(0x80 + index);
            wchar_t character = L'?';
            if (::MultiByteToWideChar(CP_ACP, 0, &byte, 1, &character, 1) != 1) character = L'?';
            characters[index] = static_cast<char16_t>(character);
        }
        return characters;
    }();
    return table;
}

void WriteAllCharacters(HANDLE output, const std::u16string& text) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    const wchar_t* next = reinterpret_cast<const wchar_t*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        DWORD piece = static_cast<DWORD>(left < 8192 ? left : 8192);
        DWORD written = 0;
        if (!::WriteConsoleW(output, next, piece, &written, nullptr)) {
            throw EInOutError(InOutCodeFromSystemError(static_cast<int>(::GetLastError())));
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
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (IsRealConsole(output)) {
        WriteAllCharacters(output, OperatorTextCharacters(text, LegacyCodePage()));
        return;
    }
    WriteAll(text.data(), text.size());
}

void WriteConsoleBytes(std::string_view bytes) {
    ConsoleReservation console;
    console.Write(bytes);
}

ConsoleReservation::ConsoleReservation() : lock_(consoleLock) {}

// Tried in short steps rather than with a timed wait: the timed wait of
// this runtime's mutex is the less travelled path, and the console is
// nearly always free at the first try.
ConsoleReservation::ConsoleReservation(std::chrono::milliseconds patience) : lock_(consoleLock, std::defer_lock) {
    auto until = std::chrono::steady_clock::now() + patience;
    while (!lock_.try_lock()) {
        if (std::chrono::steady_clock::now() >= until) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ConsoleReservation::Write(std::string_view bytes) {
    if (!bytes.empty()) WriteAll(bytes.data(), bytes.size());
}

// The NUL device is not told apart from a real console here: every byte is
// written as operated.
bool ConsoleDiscardsEverything() { return false; }

std::timed_mutex& ConsoleLock() { return consoleLock; }

}  // namespace platform
