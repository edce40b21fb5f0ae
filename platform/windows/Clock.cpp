#include "platform/Clock.h"

#include <cstdint>
#include <ctime>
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
        auto add = [&pieces](FormatPiece::Kind kind, char pad) {
            FormatPiece piece;
            piece.kind = kind;
            piece.pad = pad;
            pieces.push_back(piece);
        };
        // One letter: the number without a leading zero; two: with it.
        auto pick = [&add, run](FormatPiece::Kind kind) { add(kind, run == 1 ? '-' : 0); };
        // Names of days, months and eras: the system writes them.
        auto named = [&pieces](const std::string& letters) {
            FormatPiece piece;
            piece.kind = FormatPiece::PlatformPiece;
            piece.text = letters;
            pieces.push_back(piece);
        };
        if (isDate) {
            switch (letter) {
                case 'd':
                    if (run <= 2) pick(FormatPiece::Day);
                    else named(letters.substr(0, 4));
                    continue;
                case 'M':
                    if (run <= 2) pick(FormatPiece::Month);
                    else named(letters.substr(0, 4));
                    continue;
                case 'y':
                    if (run <= 2) pick(FormatPiece::YearOfCentury);
                    else add(FormatPiece::Year, 0);
                    continue;
                case 'g': named("gg"); continue;
                case '/':
                    for (std::size_t n = 0; n < run; ++n) AddLiteral(pieces, separator);
                    continue;
                default: break;
            }
        } else {
            switch (letter) {
                case 'H': pick(FormatPiece::Hour24); continue;
                case 'h': pick(FormatPiece::Hour12); continue;
                case 'm': pick(FormatPiece::Minute); continue;
                case 's': pick(FormatPiece::Second); continue;
                case 't': add(run == 1 ? FormatPiece::AmPmFirstLetter : FormatPiece::AmPm, 0); continue;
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

std::string LocaleText(LCID locale, LCTYPE item, const char* fallback) {
    char text[256] = {};
    int length = ::GetLocaleInfoA(locale, item, text, sizeof text);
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

namespace {

// The locale identifier travels as the formats' platform handle.
LCID LocaleOf(const RegionalFormats& formats) {
    return formats.platformLocale == nullptr
               ? LOCALE_USER_DEFAULT
               : static_cast<LCID>(reinterpret_cast<std::uintptr_t>(formats.platformLocale));
}

}  // namespace

// Names of days, months and eras, as the regional settings spell them; a
// strftime directive (only tests set strftime formats here) as the C
// runtime writes it.
void AppendPlatformPiece(std::string& out, const RegionalFormats& formats, const FormatPiece& piece,
                         const LocalDateTime& moment) {
    char text[256];
    if (!piece.text.empty() && piece.text[0] == '%') {
        std::tm parts = CalendarParts(moment);
        out.append(text, std::strftime(text, sizeof text, piece.text.c_str(), &parts));
        return;
    }
    SYSTEMTIME time = SystemTimeOf(moment);
    int length = ::GetDateFormatA(LocaleOf(formats), 0, &time, piece.text.c_str(), text, sizeof text);
    if (length > 1) out.append(text, static_cast<std::size_t>(length - 1));
}

RegionalFormats ReadLocaleFormats(const std::string& localeName) {
    LCID locale = LOCALE_USER_DEFAULT;
    if (!localeName.empty()) {
        std::wstring wide(localeName.begin(), localeName.end());  // locale names are ASCII
        locale = ::LocaleNameToLCID(wide.c_str(), 0);
    }
    RegionalFormats loaded;
    if (locale == 0) {
        loaded.date = ParseStrftime("%m/%d/%y", loaded.names);
        loaded.time = ParseStrftime("%H:%M:%S", loaded.names);
        return loaded;
    }
    loaded.date = ParsePicture(LocaleText(locale, LOCALE_SSHORTDATE, "M/d/yyyy"), true,
                               LocaleText(locale, LOCALE_SDATE, "/"));
    loaded.time = ParsePicture(LocaleText(locale, LOCALE_STIMEFORMAT, "h:mm:ss tt"), false,
                               LocaleText(locale, LOCALE_STIME, ":"));
    loaded.names.am = LocaleText(locale, LOCALE_S1159, "");
    loaded.names.pm = LocaleText(locale, LOCALE_S2359, "");
    loaded.platformLocale = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(locale));
    return loaded;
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

void LoadRegionalSettings() { clock_format::InstallFormats(clock_format::ReadLocaleFormats("")); }

}  // namespace platform
