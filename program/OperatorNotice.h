// What the operator must hear of while the receiver runs (a refused
// connection, a protocol file that stopped taking lines): one line on
// standard error and the console, never waiting for either.
#pragma once

#include <string_view>

// `line` without its line end.
void TellOperator(std::string_view line) noexcept;
