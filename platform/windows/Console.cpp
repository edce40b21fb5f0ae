// ConsoleDevice.h on Windows: the standard handles, written like any file, and a real console in characters.
#include "platform/ConsoleDevice.h"

#include <cstdint>

#include <windows.h>

#include "platform/Exceptions.h"
#include "platform/Files.h"

namespace platform::console_device {
namespace {

bool IsValid(HANDLE output) { return output != nullptr && output != INVALID_HANDLE_VALUE; }

// WriteFile passes every byte as it is: no C runtime text mode stands
// between us and a pipe or file.
OutputFile Borrowed(HANDLE output) {
    return OutputFile::Borrowed(static_cast<long long>(reinterpret_cast<std::intptr_t>(output)));
}

}  // namespace

std::size_t WriteSome(std::string_view bytes, int& failure) noexcept {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!IsValid(output)) {
        failure = InOutCode::InvalidHandle;
        return 0;
    }
    return Borrowed(output).WriteSome(bytes, failure);
}

// A pipe's write on Windows cannot be asked not to wait.
void PrepareWritesAtOnce() noexcept {}

bool WriteAtOnce(std::string_view) noexcept { return false; }

void TakeBack(std::size_t count) noexcept {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (IsValid(output) && ::GetFileType(output) == FILE_TYPE_DISK) Borrowed(output).TakeBack(count);
}

// A real console shows characters, not bytes: the bytes of our UTF-8 words
// would come out in its OEM code page ("Ung├╝ltiger").
bool ShowsCharacters() {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return IsValid(output) && ::GetConsoleMode(output, &mode) != 0;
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

void WriteCharacters(std::u16string_view text) {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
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

void WriteError(std::string_view text) noexcept {
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    int failure = 0;
    if (IsValid(error)) (void)Borrowed(error).WriteSome(text, failure);
}

// The NUL device is not told apart here.
bool DiscardsEverything() { return false; }

}  // namespace platform::console_device
