// A symbolic link planted by a test at a name the receiver opens, owned by
// a user of the test's choosing.
#pragma once

#include <string>

namespace platform::testing {

// Makes `path` a symbolic link to `target`, owned by the user `owner` (a
// user id; another user than one's own needs root), or by one's own user
// when `owner` is -1. False when either step fails; a link made but not
// given away is removed again.
bool MakeSymbolicLink(const std::string& target, const std::string& path, int owner);

}  // namespace platform::testing
