// The limits of the test program itself.
#pragma once

namespace platform::testing {

// Raises this process's limit of open files to `wanted` where the hard
// limit allows; gives the limit it has then.
long long RaiseOpenFileLimit(long long wanted);

}  // namespace platform::testing
