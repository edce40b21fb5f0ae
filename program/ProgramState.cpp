/*
 * Defines the values shared after start-up; tracing is off until set.
 */
#include "program/ProgramState.h"

std::atomic<bool> ShowSysInfo{false};
platform::LocalDateTime StartTime{};
