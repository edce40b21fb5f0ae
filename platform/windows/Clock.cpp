#include "platform/Clock.h"

#include <string>
#include <vector>

#include <windows.h>

#include "platform/ClockFormat.h"

namespace platform {
namespace {

using clock_format::AddLiteral;
using clock_format::FormatPiece;

// ---- Windows pictures (regional settings) ---------------------------------

// Reads a picture. Text in single quotes is literal ('' is one quote);
// "/" in a date picture and ":" in a time picture stand for the settings'
// separators.
std::vector<FormatPiece> ParsePicture(const std::string& picture, bool isDate, const std::string& separator) {
    std::vector<FormatPiece> pieces;
    std::size_t i = 0;
    while (i < picture.size()) {
        char letter = picture[i];
        if (letter == '\'') {
            std::string quoted;
            if (i + 1 < picture.size() && picture[i + 1] == '\'') {
                quoted = "'";  // two quotes outside a quoted stretch
                i += 2;
            } else {
                for (++i; i < picture.size(); ++i) {
                    if (picture[i] != '\'') {
                        quoted += picture[i];
                    } else if (i + 1 < picture.size() && picture[i + 1] == '\'') {
                        quoted += '\'';
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                }
            }
            if (!quoted.empty()) AddLiteral(pieces, quoted);
            continue;
        }
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == letter) ++run;
        std::string letters = picture.substr(i, run);
        i += run;
        auto pick = [&pieces, run](FormatPiece::Kind one, FormatPiece::Kind two) {
            pieces.push_back({run == 1 ? one : two, {}});
        };
        if (isDate) {
            switch (letter) {
                case 'd':
                    if (run <= 2) pick(FormatPiece::DayNoPad, FormatPiece::Day);
                    else pieces.push_back({FormatPiece::NamedDatePart, letters.substr(0, 4)});
                    continue;
                case 'M':
                    if (run <= 2) pick(FormatPiece::MonthNoPad, FormatPiece::Month);
                    else pieces.push_back({FormatPiece::NamedDatePart, letters.substr(0, 4)});
                    continue;
                case 'y':
                    if (run <= 2) pick(FormatPiece::YearNoPad, FormatPiece::Year2);
                    else pieces.push_back({FormatPiece::Year4, {}});
                    continue;
                case 'g': pieces.push_back({FormatPiece::NamedDatePart, "gg"}); continue;
                case '/':
                    for (std::size_t n = 0; n < run; ++n) AddLiteral(pieces, separator);
                    continue;
                default: break;
            }
        } else {
            switch (letter) {
                case 'H': pick(FormatPiece::Hour24NoPad, FormatPiece::Hour24); continue;
                case 'h': pick(FormatPiece::Hour12NoPad, FormatPiece::Hour12); continue;
                case 'm': pick(FormatPiece::MinuteNoPad, FormatPiece::Minute); continue;
                case 's': pick(FormatPiece::SecondNoPad, FormatPiece::Second); continue;
                case 't': pick(FormatPiece::AmPmFirst, FormatPiece::AmPm); continue;
                case ':':
                    for (std::size_t n = 0; n < run; ++n) AddLiteral(pieces, separator);
                    continue;
                default: break;
            }
        }
        AddLiteral(pieces, letters);
    }
    return pieces;
}

std::string LocaleText(LCTYPE item, const char* fallback) {
    char text[256] = {};
    int length = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, item, text, sizeof text);
    if (length <= 1) return fallback;  // the length counts the closing NUL
    return std::string(text, static_cast<std::size_t>(length - 1));
}

SYSTEMTIME SystemTimeOf(const LocalDateTime& moment) {
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(moment.year);
    time.wMonth = static_cast<WORD>(moment.month);
    time.wDay = static_cast<WORD>(moment.day);
    time.wDayOfWeek = static_cast<WORD>(moment.weekday);
    time.wHour = static_cast<WORD>(moment.hour);
    time.wMinute = static_cast<WORD>(moment.minute);
    time.wSecond = static_cast<WORD>(moment.second);
    return time;
}

}  // namespace

namespace clock_format {

// Names of days, months and eras, as the regional settings spell them.
void AppendNamedDatePart(std::string& out, const std::string& picture, const LocalDateTime& moment) {
    SYSTEMTIME time = SystemTimeOf(moment);
    char text[128];
    int length = ::GetDateFormatA(LOCALE_USER_DEFAULT, 0, &time, picture.c_str(), text, sizeof text);
    if (length > 1) out.append(text, static_cast<std::size_t>(length - 1));
}

}  // namespace clock_format

namespace {

int DayOfYear(int year, int month, int day) {
    static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return before[(month - 1) % 12] + day - 1 + (leap && month > 2 ? 1 : 0);
}

}  // namespace

LocalDateTime Now() {
    LocalDateTime moment;
    if (clock_format::ReadTestClock(moment)) return moment;
    SYSTEMTIME time{};
    ::GetLocalTime(&time);
    moment.year = time.wYear;
    moment.month = time.wMonth;
    moment.day = time.wDay;
    moment.hour = time.wHour;
    moment.minute = time.wMinute;
    moment.second = time.wSecond;
    moment.weekday = time.wDayOfWeek;
    moment.dayOfYear = DayOfYear(moment.year, moment.month, moment.day);
    return moment;
}

void LoadRegionalSettings() {
    clock_format::RegionalFormats loaded;
    loaded.date = ParsePicture(LocaleText(LOCALE_SSHORTDATE, "M/d/yyyy"), true, LocaleText(LOCALE_SDATE, "/"));
    loaded.time = ParsePicture(LocaleText(LOCALE_STIMEFORMAT, "h:mm:ss tt"), false, LocaleText(LOCALE_STIME, ":"));
    loaded.am = LocaleText(LOCALE_S1159, "");
    loaded.pm = LocaleText(LOCALE_S2359, "");
    clock_format::InstallFormats(std::move(loaded));
}

}  // namespace platform
