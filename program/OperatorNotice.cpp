#include "program/OperatorNotice.h"

#include "console/ConsoleQueue.h"

void TellOperator(std::string_view line) noexcept {
    try {
        console::QueueOperatorLine(line);
    } catch (...) {
        // No memory for the line: nothing more to tell anyone.
    }
}
