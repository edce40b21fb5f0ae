// Inside the platform layer (POSIX): a path opened one name at a time, each
// from the directory opened before it. A link anywhere in the path is
// followed only when it belongs to us or to root, as protected_symlinks has
// it in a directory that others may write to: whoever else could plant one
// must not lead our writes, or the directories we make, elsewhere. No gap
// between look and use: every name is opened without following a link, and
// a link is read from the directory already open.
#pragma once

#include <string>
#include <utility>

#include "platform/Exceptions.h"

namespace platform::posix {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();

    int Get() const noexcept { return descriptor_; }
    int Release() noexcept { return std::exchange(descriptor_, -1); }

private:
    int descriptor_ = -1;
};

// Opens `path` with open(2)'s `flags` (mode 0644 where it is made). Gives
// the descriptor, or -1 with errno set by the final open; throws EInOutError
// for a refused link (AccessDenied) or a failure on the way.
int OpenWalked(const std::string& path, int flags);

// Makes the directory `path`, whose parent must exist. False when it was
// not made (it exists, a link on the way is refused, or the system refused).
bool MakeDirectoryWalked(const std::string& path);

}  // namespace platform::posix
