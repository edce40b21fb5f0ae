// Values the start-up sets once, before any listener runs, and every unit
// reads afterwards without a lock.
#pragma once

#include <atomic>

#include "program/DateTimeText.h"

// -i: trace lines are written. Atomic because the stop may read it while
// the start-up is still setting it.
extern std::atomic<bool> ShowSysInfo;

// Shown in the banner and in every protocol file header.
extern platform::LocalDateTime StartTime;
