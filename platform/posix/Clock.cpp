// Clock.h on POSIX: localtime_r kept per thread for a minute, strftime_l in the locale of LC_TIME.
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <vector>

#include "platform/posix/LocalTime.h"

namespace platform {
namespace {

// Guards KeptLocales(): every locale read, kept past the end of main, as
// texts on other threads may still be written with one after newer formats
// have been installed.
std::mutex keptLocalesLock;
std::vector<locale_t>& KeptLocales() {
    static auto* kept = new std::vector<locale_t>;
    return *kept;
}

locale_t CLocale() {
    static const locale_t c = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    return c;
}

// "%-d" to "%d", "%-m" to "%m", "%-e" to "%d"; every other directive stays.
std::string TwoDigitDayAndMonth(const std::string& format) {
    std::string result;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            result += format[i];
            continue;
        }
        std::size_t end = i + 1;  // past flags, width and modifier
        while (end < format.size() && std::strchr("-_0^#", format[end]) != nullptr) ++end;
        while (end < format.size() && format[end] >= '0' && format[end] <= '9') ++end;
        if (end < format.size() && (format[end] == 'E' || format[end] == 'O')) ++end;
        if (end >= format.size()) {
            result.append(format, i, std::string::npos);
            break;
        }
        std::string directive = format.substr(i, end - i + 1);
        char conversion = format[end];
        std::size_t dash = directive.find('-');
        if ((conversion == 'd' || conversion == 'm' || conversion == 'e') && dash != std::string::npos) {
            directive.erase(dash, 1);
            if (conversion == 'e') directive.back() = 'd';
        }
        result += directive;
        i = end;
    }
    return result;
}

// From `from` up to `until` the local time is `moment` plus the seconds gone
// by: localtime_r's zone lock and rules cost a thread once a minute, not once
// a line. The window ends at the next UTC minute, where any change of offset
// falls, and at local midnight (inside a minute only for offsets with seconds,
// as before 1972). A clock set back before `from` reads again; zones that
// count leap seconds are off by one until the window ends.
struct KeptLocalTime {
    std::time_t from = 0;
    std::time_t until = 0;  // empty at first
    LocalDateTime moment;
    int secondOfDay = 0;
    // The second read last and its local time: the lines of one second
    // share it.
    std::time_t lastSeconds = 0;
    LocalDateTime lastMoment;
};
thread_local KeptLocalTime kept;

void ReadLocalTime(KeptLocalTime& into, std::time_t seconds) {
    // localtime_r reads the zone once per process; tzset looks again, so a
    // new /etc/localtime reaches the stamps within a window. glibc reads
    // the file again only when its identity or time changed.
    ::tzset();
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    LocalDateTime& moment = into.moment;
    moment = {.year = parts.tm_year + 1900, .month = parts.tm_mon + 1, .day = parts.tm_mday, .hour = parts.tm_hour,
              .minute = parts.tm_min, .second = parts.tm_sec, .weekday = parts.tm_wday, .dayOfYear = parts.tm_yday,
              .utcOffsetSeconds = static_cast<int>(parts.tm_gmtoff)};
    if (parts.tm_zone != nullptr) std::strncpy(moment.zone, parts.tm_zone, sizeof moment.zone - 1);
    into.from = seconds;
    into.secondOfDay = (moment.hour * 60 + moment.minute) * 60 + moment.second;
    std::time_t intoMinute = ((seconds % 60) + 60) % 60;
    into.until = std::min(seconds - intoMinute + 60, seconds + (86400 - into.secondOfDay));
}

}  // namespace

RegionalFormats ReadRegionalFormats() {
    locale_t regional = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (regional == static_cast<locale_t>(0)) return StrftimeFormats("%m/%d/%y", "%H:%M:%S");
    {
        std::lock_guard<std::mutex> guard(keptLocalesLock);
        KeptLocales().push_back(regional);
    }
    const std::string date = ::nl_langinfo_l(D_FMT, regional);
    return {.date = date, .time = ::nl_langinfo_l(T_FMT, regional), .fileNameDate = TwoDigitDayAndMonth(date),
            .platformLocale = regional};
}

RegionalFormats StrftimeFormats(const std::string& dateFormat, const std::string& timeFormat) {
    return {.date = dateFormat, .time = timeFormat, .fileNameDate = TwoDigitDayAndMonth(dateFormat),
            .platformLocale = CLocale()};
}

void AppendText(std::string& out, const RegionalFormats& formats, Text which, const LocalDateTime& moment) {
    const std::tm parts{.tm_sec = moment.second, .tm_min = moment.minute, .tm_hour = moment.hour,
                        .tm_mday = moment.day, .tm_mon = moment.month - 1, .tm_year = moment.year - 1900,
                        .tm_wday = moment.weekday, .tm_yday = moment.dayOfYear, .tm_isdst = -1,
                        .tm_gmtoff = moment.utcOffsetSeconds, .tm_zone = moment.zone};
    const std::string& format =
        which == Text::Date ? formats.date : which == Text::Time ? formats.time : formats.fileNameDate;
    locale_t locale = static_cast<locale_t>(const_cast<void*>(formats.platformLocale));
    char text[256];
    out.append(text, ::strftime_l(text, sizeof text, format.c_str(), &parts, locale));
}

namespace posix {

LocalDateTime LocalTimeAt(std::time_t seconds) {
    KeptLocalTime& local = kept;
    if (seconds < local.from || seconds >= local.until) {
        ReadLocalTime(local, seconds);
    } else if (seconds == local.lastSeconds) {
        return local.lastMoment;
    }
    LocalDateTime& moment = local.lastMoment;
    moment = local.moment;
    int secondOfDay = local.secondOfDay + static_cast<int>(seconds - local.from);
    moment.hour = secondOfDay / 3600;
    moment.minute = secondOfDay / 60 % 60;
    moment.second = secondOfDay % 60;
    local.lastSeconds = seconds;
    return moment;
}

}  // namespace posix

LocalDateTime ReadClock() { return posix::LocalTimeAt(std::time(nullptr)); }

// A process keeps the locale of its environment.
void OnRegionalSettingsChange(void (*)()) {}

}  // namespace platform
