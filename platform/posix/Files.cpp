// Files.h on POSIX: descriptors, an advisory lock, and names opened by a walk that follows only trusted links.
#include "platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/posix/PathWalk.h"

namespace platform {

int InOutCodeFromSystemError(int errnoValue) noexcept {
    switch (errnoValue) {
        case 0: return 0;
        case ENOENT: return InOutCode::PathNotFound;  // refined by the caller where the file itself is missing
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return InOutCode::PathNotFound;
        case EMFILE:
        case ENFILE: return InOutCode::TooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return InOutCode::AccessDenied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return InOutCode::DiskFull;
        case EWOULDBLOCK: return InOutCode::SharingViolation;  // another receiver holds the lock
        case EBADF: return InOutCode::InvalidHandle;
        case EPIPE: return InOutCode::BrokenPipe;
        // Other causes keep their errno, moved out of the named codes' range
        // so that none of their messages shows.
        default: return 10000 + errnoValue;
    }
}

namespace {

[[noreturn]] void CloseAndThrow(int descriptor, int errorCode) {
    ::close(descriptor);
    throw EInOutError(errorCode);
}

// The open never waits: a FIFO without a reader, a socket or a device
// without its driver fails at once (ENXIO) instead of hanging the receiver.
constexpr int OpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK;

}  // namespace

// Only a regular file is a protocol file; anything else is code 5.
OutputFile OutputFile::OpenForAppend(const std::string& path) {
    int descriptor = posix::OpenWalked(path, OpenFlags);
    if (descriptor < 0) throw EInOutError(errno == ENXIO ? InOutCode::AccessDenied : InOutCodeFromSystemError(errno));
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) CloseAndThrow(descriptor, InOutCodeFromSystemError(errno));
    // A FIFO that has a reader opens; it is refused here all the same.
    if (!S_ISREG(status.st_mode)) CloseAndThrow(descriptor, InOutCode::AccessDenied);
    // Writes to a regular file wait for the disk as they always did.
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        CloseAndThrow(descriptor, InOutCodeFromSystemError(errno));
    }
    // An advisory lock keeps a second receiver out while readers go on reading.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) CloseAndThrow(descriptor, InOutCodeFromSystemError(errno));
    return OutputFile(descriptor, Identity{static_cast<unsigned long long>(status.st_dev),
                                           static_cast<unsigned long long>(status.st_ino)});
}

bool OutputFile::StillAt(const std::string& path) const noexcept {
    struct stat status {};
    return handle_ >= 0 && ::stat(path.c_str(), &status) == 0 &&
           static_cast<unsigned long long>(status.st_dev) == identity_.device &&
           static_cast<unsigned long long>(status.st_ino) == identity_.node;
}

std::size_t OutputFile::WriteSome(std::string_view bytes, int& failure) noexcept {
    failure = handle_ < 0 ? InOutCode::FileNotOpen : 0;
    const int descriptor = static_cast<int>(handle_);
    std::size_t done = 0;
    while (failure == 0 && done < bytes.size()) {
        ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A standard output left non-blocking by whoever started us:
                // wait for room as a blocking descriptor would.
                pollfd room{descriptor, POLLOUT, 0};
                (void)::poll(&room, 1, -1);
                continue;
            }
            failure = InOutCodeFromSystemError(errno);
            break;
        }
        if (written == 0) {
            failure = InOutCode::DiskFull;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    return done;
}

void OutputFile::TakeBack(std::size_t count) noexcept {
    if (handle_ < 0 || count == 0) return;
    const int descriptor = static_cast<int>(handle_);
    // Our offset stands at the end of what we wrote; a standard output
    // without O_APPEND writes on from the offset, so it moves back too.
    const off_t kept = ::lseek(descriptor, 0, SEEK_CUR) - static_cast<off_t>(count);
    if (kept >= 0 && ::ftruncate(descriptor, kept) == 0) (void)::lseek(descriptor, kept, SEEK_SET);
}

int OutputFile::Close() noexcept {
    if (handle_ < 0) return InOutCode::FileNotOpen;
    int descriptor = static_cast<int>(handle_);
    handle_ = -1;
    // A close interrupted by a signal has still released the descriptor on
    // Linux; retrying could close someone else's.
    if (::close(descriptor) != 0 && errno != EINTR) return InOutCodeFromSystemError(errno);
    return 0;
}

bool DirectoryExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool CreateDirectory(const std::string& path) { return posix::MakeDirectoryWalked(path); }

bool IsPathDelimiter(char character) noexcept { return character == '/'; }
char DirectorySeparator() noexcept { return '/'; }

}  // namespace platform
