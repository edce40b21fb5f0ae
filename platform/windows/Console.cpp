#include "console/Console.h"

#include <string>

#include <windows.h>

#include "platform/ConsoleDevice.h"
#include "console/CutPiece.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/OperatorText.h"

namespace platform {
namespace {

// WriteFile on the standard handles passes every byte as it is: no C
// runtime text mode stands between us and a pipe or file, so CR LF stays
// CR LF and no byte is translated. Gives 0 or the mapped code of the
// failure; `written` gets the bytes that went out.
int WriteAll(HANDLE output, std::string_view bytes, std::size_t& written) {
    written = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return InOutCode::InvalidHandle;
    while (written < bytes.size()) {
        std::size_t left = bytes.size() - written;
        DWORD piece = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
        DWORD taken = 0;
        if (!::WriteFile(output, bytes.data() + written, piece, &taken, nullptr)) {
            return InOutCodeFromSystemError(static_cast<int>(::GetLastError()));
        }
        if (taken == 0) return InOutCode::DiskFull;
        written += taken;
    }
    return 0;
}

// A write to a disk file that failed part way leaves a cut piece, which the
// next text would continue on the same line: it is cut off again, back to
// the last whole piece. A pipe or console cannot take bytes back.
void TakeBackCutPiece(HANDLE output, std::string_view bytes, std::size_t written,
                      std::span<const std::size_t> wholeEnds) {
    if (written == 0 || ::GetFileType(output) != FILE_TYPE_DISK) return;
    std::size_t keep = FindCutPiece(wholeEnds, written, bytes.size()).start;
    LARGE_INTEGER back;
    back.QuadPart = -static_cast<LONGLONG>(written - keep);
    if (::SetFilePointerEx(output, back, nullptr, FILE_CURRENT)) (void)::SetEndOfFile(output);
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

namespace console_device {

void Write(std::string_view bytes, std::span<const std::size_t> wholeEnds) {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    std::size_t written = 0;
    int failure = WriteAll(output, bytes, written);
    if (failure == 0) return;
    TakeBackCutPiece(output, bytes, written, wholeEnds);
    throw EInOutError(failure);
}

void WriteOperatorText(std::string_view text) {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (IsRealConsole(output)) {
        WriteAllCharacters(output, OperatorTextCharacters(text, LegacyCodePage()));
        return;
    }
    Write(text, {});
}

void WriteError(std::string_view text) noexcept {
    std::size_t written = 0;
    (void)WriteAll(::GetStdHandle(STD_ERROR_HANDLE), text, written);
}

}  // namespace console_device

// The NUL device is not told apart from a real console here: every byte is
// written as operated.
bool ConsoleDiscardsEverything() { return false; }

}  // namespace platform
