// PathWalk.h: openat from one directory to the next, links read with readlinkat.
#include "platform/posix/PathWalk.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"

namespace platform::posix {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = other.Release();
    }
    return *this;
}

// Keeps errno: a walk's directories are closed after the open whose
// failure the caller reads from it.
Descriptor::~Descriptor() {
    if (descriptor_ < 0) return;
    const int cause = errno;
    ::close(descriptor_);
    errno = cause;
}

namespace {

// A directory is opened only to name what lies in it: O_PATH needs no read
// permission on it, as the kernel's own walk needs none.
#ifdef O_PATH
constexpr int DirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int DirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// As many links as the kernel follows in one path; more is a loop.
constexpr int MaxLinks = 40;

[[noreturn]] void Fail(int cause) { throw EInOutError(InOutCodeFromSystemError(cause)); }

int OpenAt(int directory, const char* name, int flags) {
    int descriptor;
    do {
        descriptor = ::openat(directory, name, flags, 0644);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

class Walk {
public:
    // The directory `path` names, from `at` where it is relative.
    Descriptor Directory(int at, std::string_view path) {
        Descriptor current(OpenAt(at, path.starts_with('/') ? "/" : ".", DirectoryFlags));
        if (current.Get() < 0) Fail(errno);
        while (!path.empty()) {
            const std::size_t end = path.find('/');
            const std::string name(path.substr(0, end));
            path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
            if (name.empty() || name == ".") continue;
            Descriptor next(OpenAt(current.Get(), name.c_str(), DirectoryFlags));
            if (next.Get() < 0) {
                const int cause = errno;
                std::string target;
                // A link fails a directory's open without following: ENOTDIR
                // on Linux, ELOOP elsewhere.
                if ((cause != ENOTDIR && cause != ELOOP) || !AllowedLink(current.Get(), name, target)) Fail(cause);
                next = Directory(current.Get(), target);
            }
            current = std::move(next);
        }
        return current;
    }

    int File(int at, std::string_view path, int flags) {
        const std::size_t slash = path.rfind('/');
        const Descriptor directory =
            Directory(at, slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
        const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
        int descriptor = OpenAt(directory.Get(), name.empty() ? "." : name.c_str(), flags | O_NOFOLLOW);
        if (descriptor >= 0 || errno != ELOOP) return descriptor;
        std::string target;
        if (!AllowedLink(directory.Get(), name, target)) Fail(ELOOP);
        return File(directory.Get(), target, flags);
    }

private:
    // True when `name` in `directory` is a symbolic link that may be
    // followed; `target` then gets its text. Throws AccessDenied for another
    // user's link, or for one swapped while it was read, and PathNotFound
    // (as ELOOP does) past MaxLinks. False when it is no link at all.
    bool AllowedLink(int directory, const std::string& name, std::string& target) {
        struct stat link {};
        if (::fstatat(directory, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) return false;
        if (link.st_uid != ::geteuid() && link.st_uid != 0) throw EInOutError(InOutCode::AccessDenied);
        if (--linksLeft_ < 0) Fail(ELOOP);
        target.resize(static_cast<std::size_t>(link.st_size) + 1);
        const ssize_t length = ::readlinkat(directory, name.c_str(), target.data(), target.size());
        // A link's text never changes: the same link after the read has
        // given its own text, whatever stood at the name meanwhile.
        struct stat after {};
        if (length < 0 || static_cast<std::size_t>(length) >= target.size() ||
            ::fstatat(directory, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 || after.st_dev != link.st_dev ||
            after.st_ino != link.st_ino) {
            throw EInOutError(InOutCode::AccessDenied);
        }
        target.resize(static_cast<std::size_t>(length));
        return true;
    }

    int linksLeft_ = MaxLinks;
};

}  // namespace

int OpenWalked(const std::string& path, int flags) { return Walk().File(AT_FDCWD, path, flags); }

bool MakeDirectoryWalked(const std::string& path) {
    std::string_view rest(path);
    while (rest.size() > 1 && rest.ends_with('/')) rest.remove_suffix(1);
    const std::size_t slash = rest.rfind('/');
    const std::string name(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
    try {
        const Descriptor parent =
            Walk().Directory(AT_FDCWD, slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash + 1));
        return ::mkdirat(parent.Get(), name.c_str(), 0755) == 0;
    } catch (const EInOutError&) {
        return false;
    }
}

}  // namespace platform::posix
