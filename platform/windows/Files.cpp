#include "platform/Files.h"

#include <cstdint>

#include <windows.h>
// The header's names are our own; Windows' A/W macros must not rename them.
#undef CreateDirectory

#include "platform/Exceptions.h"

namespace platform {
namespace {

HANDLE AsHandle(long long handle) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)); }

// The largest piece one WriteFile call takes.
constexpr std::size_t MaxWritePiece = 1u << 30;

}  // namespace

// Windows' own error codes are the codes the operators know; only the causes
// that the runtime reported under codes of its own are folded onto those.
int InOutCodeFromSystemError(int errorCode) noexcept {
    switch (errorCode) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return InOutCode::DiskFull;
        // A reader that has gone away: the same cause as a broken pipe.
        case ERROR_NO_DATA: return InOutCode::BrokenPipe;
        default: return errorCode;
    }
}

OutputFile OutputFile::OpenForAppend(const std::string& path) {
    // Write access (not append access alone) lets a line cut by a full disk
    // be taken back with SetEndOfFile; every write still lands at the end,
    // because we are the file's only writer and start there. Sharing read
    // access only lets readers in and keeps every other writer out: its
    // open fails with ERROR_SHARING_VIOLATION (32).
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw EInOutError(InOutCodeFromSystemError(static_cast<int>(::GetLastError())));
    // Only a file on a disk is a protocol file. A device name ("NUL",
    // "COM1", "CON") or a pipe's name ("\\.\pipe\...") opens a handle that
    // is not one; it is refused like POSIX refuses a FIFO or a device at the
    // name. CreateFile does not wait for a pipe's server: a pipe without a
    // free instance fails at once. Symbolic links need a privilege to be made
    // on Windows, so nobody without it plants one at the name; they are
    // followed as they stand.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        throw EInOutError(InOutCode::AccessDenied);
    }
    LARGE_INTEGER none{};
    if (!::SetFilePointerEx(file, none, nullptr, FILE_END)) {
        int cause = static_cast<int>(::GetLastError());
        ::CloseHandle(file);
        throw EInOutError(InOutCodeFromSystemError(cause));
    }
    return OutputFile(static_cast<long long>(reinterpret_cast<std::intptr_t>(file)), Identity{});
}

// The open file shares read access only: nobody can delete, rename or
// replace its name meanwhile.
bool OutputFile::StillAt(const std::string&) const noexcept { return handle_ >= 0; }

std::size_t OutputFile::WriteSome(std::string_view bytes, int& failure) noexcept {
    failure = 0;
    if (handle_ < 0) {
        failure = InOutCode::FileNotOpen;
        return 0;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t left = bytes.size() - done;
        DWORD piece = static_cast<DWORD>(left < MaxWritePiece ? left : MaxWritePiece);
        DWORD written = 0;
        if (!::WriteFile(AsHandle(handle_), bytes.data() + done, piece, &written, nullptr)) {
            failure = InOutCodeFromSystemError(static_cast<int>(::GetLastError()));
            break;
        }
        // A write that takes nothing without an error has run out of room.
        if (written == 0) {
            failure = InOutCode::DiskFull;
            break;
        }
        done += written;
    }
    return done;
}

void OutputFile::TakeBack(std::size_t count) noexcept {
    if (handle_ < 0 || count == 0) return;
    // The file pointer stands at the end of what we wrote (we are the only
    // writer): move it back and end the file there.
    LARGE_INTEGER back;
    back.QuadPart = -static_cast<LONGLONG>(count);
    if (::SetFilePointerEx(AsHandle(handle_), back, nullptr, FILE_CURRENT)) (void)::SetEndOfFile(AsHandle(handle_));
}

void OutputFile::Flush() {
    if (handle_ < 0) throw EInOutError(InOutCode::FileNotOpen);
}

int OutputFile::Close() noexcept {
    if (handle_ < 0) return InOutCode::FileNotOpen;
    HANDLE file = AsHandle(handle_);
    handle_ = -1;
    if (!::CloseHandle(file)) return InOutCodeFromSystemError(static_cast<int>(::GetLastError()));
    return 0;
}

bool DirectoryExists(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDirectory(const std::string& path) { return ::CreateDirectoryA(path.c_str(), nullptr) != 0; }

bool IsPathDelimiter(char character) noexcept { return character == '\\' || character == ':'; }

char DirectorySeparator() noexcept { return '\\'; }

}  // namespace platform
