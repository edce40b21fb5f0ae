// The protocol file's name for a date: every "*" becomes the date without
// points, ".LOG" comes exactly when the name has no extension, and nothing
// else changes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "logfile/LogFileName.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\n');
    std::string date = split == std::string::npos ? "19.06.2002" : input.substr(split + 1);
    std::string name = input.substr(0, split);
    std::string result = LogFileNameForDate(name, date);

    std::string plainDate;
    for (char c : date) {
        if (c != '.') plainDate += c;
    }
    std::string expected;
    for (char c : name) expected += c == '*' ? plainDate : std::string(1, c);
    std::size_t point = name.rfind('.');
    bool hasExtension = point != std::string::npos && name.find('/', point) == std::string::npos;
    if (!hasExtension) expected += ".LOG";
    if (result != expected) std::abort();
    if (!DirectoryPart(name).empty() && name.compare(0, DirectoryPart(name).size(), DirectoryPart(name)) != 0) std::abort();
    return 0;
}
