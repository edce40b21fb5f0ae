// Files.h on Windows: handles with shared read access, and directories held while the name is opened.
#include "platform/Files.h"

#include <cstdint>
#include <vector>

#include <windows.h>
#include <aclapi.h>
// The header's names are our own; Windows' A/W macros must not rename them.
#undef CreateDirectory

#include "platform/Exceptions.h"

namespace platform {
namespace {

HANDLE AsHandle(long long handle) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)); }

int LastErrorCode() { return InOutCodeFromSystemError(static_cast<int>(::GetLastError())); }

[[noreturn]] void CloseAndThrow(HANDLE file, int errorCode) {
    ::CloseHandle(file);
    throw EInOutError(errorCode);
}

constexpr std::size_t MaxWritePiece = 1u << 30;

// This process's user, the Administrators or SYSTEM may lead our files anywhere anyway.
bool OwnedByUsOrTheSystem(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool allowed = ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(owner, WinLocalSystemSid);
    HANDLE token = nullptr;
    if (!allowed && ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        std::vector<unsigned char> user(256);
        DWORD size = 0;
        if (::GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size) ||
            (::GetLastError() == ERROR_INSUFFICIENT_BUFFER && (user.resize(size), true) &&
             ::GetTokenInformation(token, TokenUser, user.data(), size, &size))) {
            allowed = ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) != 0;
        }
        ::CloseHandle(token);
    }
    ::LocalFree(descriptor);
    return allowed;
}

// The parts of a path that exist, each held open while a file is opened or a
// directory made in them. Whoever may make a directory (as in C:\) can make a
// junction, in developer mode a symbolic link, and so lead our file or our
// directories into a place of their choosing. So every part is opened without
// following it, a link is followed only when OwnedByUsOrTheSystem (else
// EInOutError 5), and each stays open without delete sharing, so that none can
// be renamed, removed or swapped meanwhile. (An allowed link's target
// directories are its owner's choice and not looked at.)
class HeldPath {
public:
    explicit HeldPath(const std::string& path) {
        // A UNC name's server and share, like a drive, are where the path
        // starts, not parts of it.
        int skipped = path.starts_with("\\\\") ? 2 : 0;
        std::size_t from = skipped;
        for (std::size_t end = from; end <= path.size(); ++end) {
            if (end < path.size() && path[end] != '\\' && path[end] != '/') continue;
            const std::string part = path.substr(from, end - from);
            from = end + 1;
            if (skipped > 0) {
                --skipped;
                continue;
            }
            if (part.empty() || part == "." || part == ".." || part.back() == ':') continue;
            if (!Hold(path.substr(0, end))) break;
        }
    }
    HeldPath(const HeldPath&) = delete;
    HeldPath& operator=(const HeldPath&) = delete;
    ~HeldPath() {
        for (HANDLE handle : held_) ::CloseHandle(handle);
    }

private:
    // False where the part does not exist (nothing behind it does).
    bool Hold(const std::string& part) {
        HANDLE handle = ::CreateFileA(part.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        held_.push_back(handle);
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
            throw EInOutError(LastErrorCode());
        }
        // Only the reparse points that stand for another name lead elsewhere
        // (not, say, a file kept in the cloud).
        if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag) &&
            !OwnedByUsOrTheSystem(handle)) {
            throw EInOutError(InOutCode::AccessDenied);
        }
        return true;
    }

    std::vector<HANDLE> held_;
};

}  // namespace

// Windows' own codes are the codes the operators know; only causes the
// runtime reported under codes of its own are folded onto those.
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
    // Write access, not append access alone, lets a line cut by a full disk
    // be taken back with SetEndOfFile; every write still lands at the end,
    // as we are the only writer and start there. Sharing read access alone
    // fails every other writer's open with ERROR_SHARING_VIOLATION (32).
    const HeldPath place(path);
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw EInOutError(LastErrorCode());
    // Only a file on a disk is a protocol file, not a device ("NUL", "COM1")
    // or a pipe ("\\.\pipe\..."), as on POSIX. CreateFile does not wait for
    // a pipe's server: a pipe without a free instance fails at once.
    if (::GetFileType(file) != FILE_TYPE_DISK) CloseAndThrow(file, InOutCode::AccessDenied);
    LARGE_INTEGER none{};
    if (!::SetFilePointerEx(file, none, nullptr, FILE_END)) CloseAndThrow(file, LastErrorCode());
    return OutputFile(static_cast<long long>(reinterpret_cast<std::intptr_t>(file)), Identity{});
}

// The open file shares read access only: nobody can delete, rename or
// replace its name meanwhile.
bool OutputFile::StillAt(const std::string&) const noexcept { return handle_ >= 0; }

std::size_t OutputFile::WriteSome(std::string_view bytes, int& failure) noexcept {
    failure = handle_ < 0 ? InOutCode::FileNotOpen : 0;
    std::size_t done = 0;
    while (failure == 0 && done < bytes.size()) {
        std::size_t left = bytes.size() - done;
        DWORD piece = static_cast<DWORD>(left < MaxWritePiece ? left : MaxWritePiece);
        DWORD written = 0;
        if (!::WriteFile(AsHandle(handle_), bytes.data() + done, piece, &written, nullptr)) {
            failure = LastErrorCode();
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
    // The file pointer stands at the end of what we wrote: we are its only writer.
    LARGE_INTEGER back{.QuadPart = -static_cast<LONGLONG>(count)};
    if (::SetFilePointerEx(AsHandle(handle_), back, nullptr, FILE_CURRENT)) (void)::SetEndOfFile(AsHandle(handle_));
}

int OutputFile::Close() noexcept {
    if (handle_ < 0) return InOutCode::FileNotOpen;
    HANDLE file = AsHandle(handle_);
    handle_ = -1;
    if (!::CloseHandle(file)) return LastErrorCode();
    return 0;
}

bool DirectoryExists(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Made in a parent held as the protocol file's directories are (HeldPath).
bool CreateDirectory(const std::string& path) {
    std::string parent = path;
    while (!parent.empty() && (parent.back() == '\\' || parent.back() == '/')) parent.pop_back();
    const std::size_t separator = parent.find_last_of("\\/");
    parent.erase(separator == std::string::npos ? 0 : separator);
    try {
        const HeldPath place(parent);
        return ::CreateDirectoryA(path.c_str(), nullptr) != 0;
    } catch (const EInOutError&) {
        return false;
    }
}

bool IsPathDelimiter(char character) noexcept { return character == '\\' || character == ':'; }
char DirectorySeparator() noexcept { return '\\'; }

}  // namespace platform
