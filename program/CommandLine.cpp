/*
 * Holds the program file apart from the arguments, so ParamCount leaves it out: with two
 * arguments, ParamStr(2) reads arguments[1]. Nothing locks, so set it before other threads read.
 */
#include "program/CommandLine.h"

namespace {

std::string programFile;
std::vector<std::string> arguments;

}  // namespace

void SetCommandLine(std::string program, std::vector<std::string> counted) {
    programFile = std::move(program);
    arguments = std::move(counted);
}

int ParamCount() { return static_cast<int>(arguments.size()); }

std::string ParamStr(int index) {
    if (index == 0) return programFile;
    if (index < 0 || index > ParamCount()) return std::string();
    return arguments[static_cast<std::size_t>(index - 1)];
}
