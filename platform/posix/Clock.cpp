#include "platform/Clock.h"

#include <clocale>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

#include "platform/ClockFormat.h"

namespace platform {

namespace clock_format {

// POSIX formats hold no names that strftime would not give.
void AppendNamedDatePart(std::string&, const std::string&, const LocalDateTime&) {}

}  // namespace clock_format

LocalDateTime Now() {
    LocalDateTime moment;
    if (clock_format::ReadTestClock(moment)) return moment;
    std::time_t seconds = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    moment.year = parts.tm_year + 1900;
    moment.month = parts.tm_mon + 1;
    moment.day = parts.tm_mday;
    moment.hour = parts.tm_hour;
    moment.minute = parts.tm_min;
    moment.second = parts.tm_sec;
    moment.weekday = parts.tm_wday;
    moment.dayOfYear = parts.tm_yday;
    return moment;
}

void LoadRegionalSettings() {
    locale_t regional = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (regional == static_cast<locale_t>(0)) return;  // keep the C locale's formats
    clock_format::RegionalFormats loaded;
    loaded.date = clock_format::ParseStrftime(::nl_langinfo_l(D_FMT, regional));
    loaded.time = clock_format::ParseStrftime(::nl_langinfo_l(T_FMT, regional));
    loaded.am = ::nl_langinfo_l(AM_STR, regional);
    loaded.pm = ::nl_langinfo_l(PM_STR, regional);
    ::freelocale(regional);
    // strftime for the rare directives we do not format ourselves reads the
    // process locale: give it the same LC_TIME.
    std::setlocale(LC_TIME, "");
    clock_format::InstallFormats(std::move(loaded));
}

}  // namespace platform
