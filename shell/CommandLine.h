// The command-line arguments: split by the Windows rules where the platform
// hands over a raw command line, numbered 0 (the program file) to ParamCount.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits a raw command line. The first argument (the program's name as
// typed) is not returned; the result ends before the first argument that
// comes out empty.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Sets argument 0 (the program file's full path) and arguments 1 to n.
void SetCommandLine(std::string programFile, std::vector<std::string> arguments);

int ParamCount();
// Argument `index`; empty beyond the count.
std::string ParamStr(int index);
