// The pure part of the protocol file's name rules.
#pragma once

#include <string>
#include <string_view>

// Everything up to and including the last path delimiter; empty when none.
std::string DirectoryPart(std::string_view name);

// The name with ".LOG" added when it has no extension, and every "*"
// replaced by `dateText` without its points. The extension test sees the
// "*", not the date.
std::string LogFileNameForDate(std::string_view name, std::string_view dateText);
// The same into `result`, reusing its storage.
void LogFileNameForDate(std::string& result, std::string_view name, std::string_view dateText);
