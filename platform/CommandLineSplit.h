// The Windows rules for splitting a raw command line into arguments. Plain
// code without system calls, so that it is tested and fuzzed on every
// platform; only the Windows process layer needs it at run time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Without the program's name; the result ends before the first argument
// that comes out empty.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace platform
