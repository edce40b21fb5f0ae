#include "program/OperatorNotice.h"

#include <string>

#include "platform/Console.h"

void TellOperator(std::string_view line) noexcept {
    try {
        std::string text(line);
        text += "\r\n";
        platform::WriteErrorText(text);
        platform::WriteConsoleLine(line);
    } catch (...) {
        // A console that fails has been told of on standard error already.
    }
}
