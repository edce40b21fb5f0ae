#include "platform/Clock.h"

#include <ctime>
#include <mutex>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace platform {
namespace {

// A format broken into pieces once, so that every message line is stamped
// without a call into the system. The regional settings come as Windows
// pictures ("d.M.yyyy", "h:mm:ss tt"); tests give strftime formats. Both
// end up as the same pieces.
struct FormatPiece {
    enum Kind {
        Literal,
        Day, DayNoPad, DaySpacePadded,
        Month, MonthNoPad,
        Year4, Year2, YearNoPad,
        Hour24, Hour24NoPad, Hour12, Hour12NoPad,
        Minute, MinuteNoPad, Second, SecondNoPad,
        AmPm, AmPmFirst,
        DatePicture,  // names of days, months, eras: left to GetDateFormatA
        Strftime,     // a strftime directive of a test's format without a piece of its own
    };
    Kind kind;
    std::string text;
};

struct RegionalFormats {
    std::vector<FormatPiece> date;
    std::vector<FormatPiece> time;
    std::string am = "AM";
    std::string pm = "PM";
};

void AddLiteral(std::vector<FormatPiece>& pieces, const std::string& text) {
    if (!pieces.empty() && pieces.back().kind == FormatPiece::Literal) {
        pieces.back().text += text;
    } else {
        pieces.push_back({FormatPiece::Literal, text});
    }
}

// ---- strftime formats (tests) ---------------------------------------------

std::vector<FormatPiece> ParseStrftime(const std::string& format) {
    std::vector<FormatPiece> pieces;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            AddLiteral(pieces, std::string(1, format[i]));
            continue;
        }
        char directive = format[++i];
        auto expand = [&pieces](const char* shorthand) {
            auto expanded = ParseStrftime(shorthand);
            pieces.insert(pieces.end(), expanded.begin(), expanded.end());
        };
        switch (directive) {
            case 'd': pieces.push_back({FormatPiece::Day, {}}); break;
            case 'e': pieces.push_back({FormatPiece::DaySpacePadded, {}}); break;
            case 'm': pieces.push_back({FormatPiece::Month, {}}); break;
            case 'Y': pieces.push_back({FormatPiece::Year4, {}}); break;
            case 'y': pieces.push_back({FormatPiece::Year2, {}}); break;
            case 'H': pieces.push_back({FormatPiece::Hour24, {}}); break;
            case 'I': pieces.push_back({FormatPiece::Hour12, {}}); break;
            case 'M': pieces.push_back({FormatPiece::Minute, {}}); break;
            case 'S': pieces.push_back({FormatPiece::Second, {}}); break;
            case 'p': pieces.push_back({FormatPiece::AmPm, {}}); break;
            case 'T': expand("%H:%M:%S"); break;
            case 'D': expand("%m/%d/%y"); break;
            case 'F': expand("%Y-%m-%d"); break;
            case 'R': expand("%H:%M"); break;
            case '%': AddLiteral(pieces, "%"); break;
            default: pieces.push_back({FormatPiece::Strftime, std::string("%") + directive}); break;
        }
    }
    return pieces;
}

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
                    else pieces.push_back({FormatPiece::DatePicture, letters.substr(0, 4)});
                    continue;
                case 'M':
                    if (run <= 2) pick(FormatPiece::MonthNoPad, FormatPiece::Month);
                    else pieces.push_back({FormatPiece::DatePicture, letters.substr(0, 4)});
                    continue;
                case 'y':
                    if (run <= 2) pick(FormatPiece::YearNoPad, FormatPiece::Year2);
                    else pieces.push_back({FormatPiece::Year4, {}});
                    continue;
                case 'g': pieces.push_back({FormatPiece::DatePicture, "gg"}); continue;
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

// ---- formatting -----------------------------------------------------------

// Guards the test clock and every change of the formats. The formats change
// only before the listeners start (start-up, or a test's set-up), so the
// lines' stamps read them without the lock.
std::mutex settingsLock;
RegionalFormats formats = [] {
    RegionalFormats initial;
    initial.date = ParseStrftime("%m/%d/%y");
    initial.time = ParseStrftime("%H:%M:%S");
    return initial;
}();
std::function<LocalDateTime()> testClock;

void AppendTwoDigits(std::string& out, int value) {
    out.push_back(static_cast<char>('0' + (value / 10) % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

void AppendNumber(std::string& out, int value) {
    char digits[12];
    int length = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[length++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (value < 0) out.push_back('-');
    while (length > 0) out.push_back(digits[--length]);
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

void AppendDatePicture(std::string& out, const std::string& picture, const LocalDateTime& moment) {
    SYSTEMTIME time = SystemTimeOf(moment);
    char text[128];
    int length = ::GetDateFormatA(LOCALE_USER_DEFAULT, 0, &time, picture.c_str(), text, sizeof text);
    if (length > 1) out.append(text, static_cast<std::size_t>(length - 1));
}

void AppendStrftime(std::string& out, const std::string& directive, const LocalDateTime& moment) {
    std::tm parts{};
    parts.tm_year = moment.year - 1900;
    parts.tm_mon = moment.month - 1;
    parts.tm_mday = moment.day;
    parts.tm_hour = moment.hour;
    parts.tm_min = moment.minute;
    parts.tm_sec = moment.second;
    parts.tm_wday = moment.weekday;
    parts.tm_yday = moment.dayOfYear;
    parts.tm_isdst = -1;
    char text[128];
    std::size_t length = std::strftime(text, sizeof text, directive.c_str(), &parts);
    out.append(text, length);
}

void AppendFormatted(std::string& out, const std::vector<FormatPiece>& pieces, const RegionalFormats& all,
                     const LocalDateTime& moment) {
    int hour12 = moment.hour % 12 == 0 ? 12 : moment.hour % 12;
    const std::string& designator = moment.hour < 12 ? all.am : all.pm;
    for (const FormatPiece& piece : pieces) {
        switch (piece.kind) {
            case FormatPiece::Literal: out += piece.text; break;
            case FormatPiece::Day: AppendTwoDigits(out, moment.day); break;
            case FormatPiece::DayNoPad: AppendNumber(out, moment.day); break;
            case FormatPiece::DaySpacePadded:
                if (moment.day < 10) out.push_back(' ');
                AppendNumber(out, moment.day);
                break;
            case FormatPiece::Month: AppendTwoDigits(out, moment.month); break;
            case FormatPiece::MonthNoPad: AppendNumber(out, moment.month); break;
            case FormatPiece::Year4: AppendNumber(out, moment.year); break;
            case FormatPiece::Year2: AppendTwoDigits(out, moment.year % 100); break;
            case FormatPiece::YearNoPad: AppendNumber(out, moment.year % 100); break;
            case FormatPiece::Hour24: AppendTwoDigits(out, moment.hour); break;
            case FormatPiece::Hour24NoPad: AppendNumber(out, moment.hour); break;
            case FormatPiece::Hour12: AppendTwoDigits(out, hour12); break;
            case FormatPiece::Hour12NoPad: AppendNumber(out, hour12); break;
            case FormatPiece::Minute: AppendTwoDigits(out, moment.minute); break;
            case FormatPiece::MinuteNoPad: AppendNumber(out, moment.minute); break;
            case FormatPiece::Second: AppendTwoDigits(out, moment.second); break;
            case FormatPiece::SecondNoPad: AppendNumber(out, moment.second); break;
            case FormatPiece::AmPm: out += designator; break;
            case FormatPiece::AmPmFirst:
                if (!designator.empty()) out.push_back(designator.front());
                break;
            case FormatPiece::DatePicture: AppendDatePicture(out, piece.text, moment); break;
            case FormatPiece::Strftime: AppendStrftime(out, piece.text, moment); break;
        }
    }
}

int DayOfYear(int year, int month, int day) {
    static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return before[(month - 1) % 12] + day - 1 + (leap && month > 2 ? 1 : 0);
}

}  // namespace

LocalDateTime Now() {
    {
        std::lock_guard<std::mutex> guard(settingsLock);
        if (testClock) return testClock();
    }
    SYSTEMTIME time{};
    ::GetLocalTime(&time);
    LocalDateTime moment;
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
    RegionalFormats loaded;
    loaded.date = ParsePicture(LocaleText(LOCALE_SSHORTDATE, "M/d/yyyy"), true, LocaleText(LOCALE_SDATE, "/"));
    loaded.time = ParsePicture(LocaleText(LOCALE_STIMEFORMAT, "h:mm:ss tt"), false, LocaleText(LOCALE_STIME, ":"));
    loaded.am = LocaleText(LOCALE_S1159, "");
    loaded.pm = LocaleText(LOCALE_S2359, "");
    std::lock_guard<std::mutex> guard(settingsLock);
    formats = std::move(loaded);
}

void SetFormatsForTesting(const std::string& dateFormat, const std::string& timeFormat) {
    RegionalFormats given;
    given.date = ParseStrftime(dateFormat);
    given.time = ParseStrftime(timeFormat);
    std::lock_guard<std::mutex> guard(settingsLock);
    formats = std::move(given);
}

void SetClockForTesting(std::function<LocalDateTime()> clock) {
    std::lock_guard<std::mutex> guard(settingsLock);
    testClock = std::move(clock);
}

void AppendDateText(std::string& out, const LocalDateTime& moment) { AppendFormatted(out, formats.date, formats, moment); }

void AppendTimeText(std::string& out, const LocalDateTime& moment) { AppendFormatted(out, formats.time, formats, moment); }

std::string DateText(const LocalDateTime& moment) {
    std::string text;
    AppendDateText(text, moment);
    return text;
}

std::string TimeText(const LocalDateTime& moment) {
    std::string text;
    AppendTimeText(text, moment);
    return text;
}

}  // namespace platform
