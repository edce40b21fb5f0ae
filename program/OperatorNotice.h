// What the operator must hear of while the receiver runs (a refused
// connection, a protocol file that stopped taking lines): one line on
// standard error and the same on the console, never waiting for either.
#pragma once

#include <string_view>

// Writes `line` (without its line end) to standard error and queues it for
// the console. Never throws and never blocks on a slow console.
void TellOperator(std::string_view line) noexcept;
