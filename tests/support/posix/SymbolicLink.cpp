/*
 * Creates a symbolic link and, unless owner is -1, hands it to that user, removing the link again
 * if that fails.
 */
#include "tests/support/SymbolicLink.h"

#include <unistd.h>

namespace platform::testing {

bool MakeSymbolicLink(const std::string& target, const std::string& path, int owner) {
    if (::symlink(target.c_str(), path.c_str()) != 0) return false;
    if (owner == -1) return true;
    // lchown changes the link itself, not its target; group -1 leaves the group alone.
    if (::lchown(path.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(-1)) == 0) return true;
    ::unlink(path.c_str());
    return false;
}

}  // namespace platform::testing
