// Inside the platform layer (POSIX): a path opened one name at a time, each
// name from the directory opened before it, never through another user's
// symbolic link. A link anywhere in the path (a directory as well as the
// last name) is followed only when it belongs to us or to root, as the
// kernel's protected_symlinks rule has it in a directory that others may
// write to: whoever else could plant one there must not lead our writes, or
// the directories we make, into a place of their choosing. The rule is kept
// without a gap between look and use: every name is opened without
// following a link, and a link is read from the directory already open.
#pragma once

#include <string>

#include "platform/Exceptions.h"

namespace platform::posix {

// A descriptor owned by the holder, closed with it.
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
    int Release() noexcept;

private:
    int descriptor_ = -1;
};

// The directory `path` names (absolute, or from the working directory),
// opened for use as the directory of *at calls. Throws EInOutError:
// AccessDenied for another user's link on the way, else the mapped code.
Descriptor OpenDirectoryOf(const std::string& path);

// Opens the file `path` with open(2)'s `flags` (and mode 0644 where it is
// made), its directories walked as OpenDirectoryOf walks them; a link at the
// last name is followed under the same rule. Gives the descriptor, or -1
// with errno set by the final open; throws EInOutError for a refused link
// or a failure on the way.
int OpenWalked(const std::string& path, int flags);

// Makes the directory `path`, whose parent must exist, in the parent
// reached by the walk. False when it was not made (it exists, a link on the
// way is refused, or the system refused).
bool MakeDirectoryWalked(const std::string& path);

}  // namespace platform::posix
