// The command-line arguments as the platform handed them over, numbered 0
// (the program file) to ParamCount.
#pragma once

#include <string>
#include <vector>

// `programFile`: its full path.
void SetCommandLine(std::string programFile, std::vector<std::string> arguments);

int ParamCount();
// Argument `index`; empty beyond the count.
std::string ParamStr(int index);
