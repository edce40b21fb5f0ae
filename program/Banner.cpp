/*
 * Builds the banner lines without line ends: two are fixed text, the third is put together at each
 * call.
 */
#include "program/Banner.h"

#include "program/CommandLine.h"
#include "program/DateTimeText.h"
#include "program/ProgramState.h"

std::string BannerVersionLine() { return "  >>SysLog Server, Version 1.0.0.0"; }
std::string BannerNoticeLine() { return "  >>Copyright (c) 2026 die qdsyslog32-Entwickler"; }

// Date and time come from StartTime, not the clock, so a later file header still names the start.
std::string BannerStartLine() {
    return "  >>" + ParamStr(0) + " gestartet am " + DateText(StartTime) + " um " + TimeText(StartTime);
}
