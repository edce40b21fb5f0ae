#include "platform/Clock.h"

#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <vector>

#include "platform/ClockFormat.h"

namespace platform {

namespace clock_format {

// Eras (E), the locale's own digits (O) and seconds since the epoch (%s):
// the C library formats them from the locale the formats were read from.
void AppendPlatformPiece(std::string& out, const RegionalFormats& formats, const FormatPiece& piece,
                         const LocalDateTime& moment) {
    std::tm parts = CalendarParts(moment);
    parts.tm_gmtoff = moment.utcOffsetSeconds;
    parts.tm_zone = moment.zone;
    char text[256];
    std::size_t length;
    if (formats.platformLocale != nullptr) {
        locale_t locale = static_cast<locale_t>(const_cast<void*>(formats.platformLocale));
        length = ::strftime_l(text, sizeof text, piece.text.c_str(), &parts, locale);
    } else {
        length = std::strftime(text, sizeof text, piece.text.c_str(), &parts);
    }
    out.append(text, length);
}

namespace {

// Guards KeptLocales(): every locale read, kept for the process' life (see
// ReadLocaleFormats), past the end of main too.
std::mutex keptLocalesLock;
std::vector<locale_t>& KeptLocales() {
    static auto* kept = new std::vector<locale_t>;
    return *kept;
}

}  // namespace

RegionalFormats ReadLocaleFormats(const std::string& localeName) {
    RegionalFormats loaded;
    locale_t regional = ::newlocale(LC_TIME_MASK, localeName.c_str(), static_cast<locale_t>(0));
    if (regional != static_cast<locale_t>(0)) {
        std::lock_guard<std::mutex> guard(keptLocalesLock);
        KeptLocales().push_back(regional);
    }
    if (regional == static_cast<locale_t>(0)) {
        loaded.date = ParseStrftime("%m/%d/%y", loaded.names);
        loaded.time = ParseStrftime("%H:%M:%S", loaded.names);
        return loaded;
    }
    TimeNames& names = loaded.names;
    auto item = [regional](nl_item which) { return std::string(::nl_langinfo_l(which, regional)); };
    for (int day = 0; day < 7; ++day) {
        names.weekdays[day] = item(DAY_1 + day);
        names.abbreviatedWeekdays[day] = item(ABDAY_1 + day);
    }
    for (int month = 0; month < 12; ++month) {
        names.months[month] = item(MON_1 + month);
        names.abbreviatedMonths[month] = item(ABMON_1 + month);
        names.standaloneMonths[month] = item(ALTMON_1 + month);
        names.abbreviatedStandaloneMonths[month] = item(_NL_ABALTMON_1 + month);
    }
    names.am = item(AM_STR);
    names.pm = item(PM_STR);
    names.dateTimeFormat = item(D_T_FMT);
    names.dateFormat = item(D_FMT);
    names.timeFormat = item(T_FMT);
    names.twelveHourFormat = item(T_FMT_AMPM);
    names.hasEras = !item(ERA).empty();
    names.hasAlternativeDigits = !item(ALT_DIGITS).empty();
    loaded.date = ParseStrftime(names.dateFormat, names);
    loaded.time = ParseStrftime(names.timeFormat, names);
    // Kept for the process' life: stamps on other threads may still format
    // with it after newer formats have been installed.
    loaded.platformLocale = regional;
    return loaded;
}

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
    moment.utcOffsetSeconds = static_cast<int>(parts.tm_gmtoff);
    if (parts.tm_zone != nullptr) std::strncpy(moment.zone, parts.tm_zone, sizeof moment.zone - 1);
    return moment;
}

void LoadRegionalSettings() { clock_format::InstallFormats(clock_format::ReadLocaleFormats("")); }

// POSIX has no announcement of changed regional settings: a process keeps
// the locale of its environment.
void WatchRegionalSettings() {}

}  // namespace platform
