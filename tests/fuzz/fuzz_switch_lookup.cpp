// Switch lookup over arbitrary arguments, against a plain reference for the
// case-sensitive comparison.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "program/CommandLine.h"
#include "shell/qdSysUtils.h"

// Builds a switch name and an argument list from the input and sets the list as the command line
// before the lookups, which are not passed it. The exact lookup must equal a first-match scan; the
// case-blind one is only held to bounds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Pieces separated by NUL: the switch name first, then the arguments.
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            pieces.emplace_back();
        } else {
            pieces.back() += static_cast<char>(data[i]);
        }
    }
    std::string name = pieces.front();
    std::vector<std::string> arguments;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (!pieces[i].empty()) arguments.push_back(pieces[i]);
    }
    SetCommandLine("/bin/qdsyslog32", arguments);

    // Positions count from 1, and -1 means no match: name "v" with arguments "-x", "/v" gives 2.
    std::int32_t expected = -1;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if ((arguments[i][0] == '-' || arguments[i][0] == '/') && arguments[i].substr(1) == name) {
            expected = static_cast<std::int32_t>(i + 1);
            break;
        }
    }
    if (CmdLineSwitchIndex(name, SwitchChars, false) != expected) std::abort();
    std::int32_t ignoringCase = CmdLineSwitchIndex(name, SwitchChars, true);
    if (ignoringCase != -1 && (ignoringCase < 1 || ignoringCase > static_cast<std::int32_t>(arguments.size()))) std::abort();
    // An exact match also matches without case, so this lookup must succeed no later: "a" in "-A",
    // "-a" gives 1 against 2.
    if (expected != -1 && (ignoringCase == -1 || ignoringCase > expected)) std::abort();
    return 0;
}
