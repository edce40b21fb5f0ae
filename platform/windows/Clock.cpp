// Clock.h on Windows: GetLocalTime, and the regional settings' pictures for GetDateFormat and GetTimeFormat.
#include "platform/Clock.h"

#include <cstdint>

#include <windows.h>

namespace platform {
namespace {

std::string LocaleText(LCID locale, LCTYPE item, const char* fallback) {
    char text[256] = {};
    int length = ::GetLocaleInfoA(locale, item, text, sizeof text);
    if (length <= 1) return fallback;  // the length counts the closing NUL
    return std::string(text, static_cast<std::size_t>(length - 1));
}

void AddQuoted(std::string& picture, const std::string& literal) {
    picture += '\'';
    for (char letter : literal) picture += letter == '\'' ? std::string("''") : std::string(1, letter);
    picture += '\'';
}

// The settings mean more than the formatter does: "/" in the short date
// picture and ":" in the time picture stand for the settings' separators,
// which GetDateFormat and GetTimeFormat would copy as they stand (sShortDate
// "dd/MM/yyyy" with sDate "." reads 05.01.2026). With `twoDigits` a lone "d"
// or "M" becomes "dd" or "MM". Quoted text stays as it is.
std::string Picture(const std::string& picture, char separatorMark, const std::string& separator, bool twoDigits) {
    std::string result;
    bool quoted = false;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        char letter = picture[i];
        if (letter == '\'') quoted = !quoted;
        if (quoted || letter == '\'') {
            result += letter;
        } else if (letter == separatorMark) {
            AddQuoted(result, separator);
        } else if (twoDigits && (letter == 'd' || letter == 'M') && (i == 0 || picture[i - 1] != letter) &&
                   (i + 1 == picture.size() || picture[i + 1] != letter)) {
            result.append(2, letter);
        } else {
            result += letter;
        }
    }
    return result;
}

// The directives d, m, Y, y, H, I, M, S, p (with "-": without the leading
// zero); any other text quoted.
std::string PictureOfStrftime(const std::string& format) {
    std::string result;
    std::string literal;
    for (std::size_t i = 0; i < format.size(); ++i) {
        bool dash = format[i] == '%' && i + 2 < format.size() && format[i + 1] == '-';
        const char* letters = nullptr;
        if (format[i] == '%' && i + 1 < format.size()) {
            switch (format[i + (dash ? 2 : 1)]) {
                case 'd': letters = dash ? "d" : "dd"; break;
                case 'm': letters = dash ? "M" : "MM"; break;
                case 'Y': letters = "yyyy"; break;
                case 'y': letters = "yy"; break;
                case 'H': letters = dash ? "H" : "HH"; break;
                case 'I': letters = dash ? "h" : "hh"; break;
                case 'M': letters = "mm"; break;
                case 'S': letters = "ss"; break;
                case 'p': letters = "tt"; break;
                default: break;
            }
        }
        if (letters == nullptr) {
            literal += format[i];
            continue;
        }
        if (!literal.empty()) AddQuoted(result, literal);
        literal.clear();
        result += letters;
        i += dash ? 2 : 1;
    }
    if (!literal.empty()) AddQuoted(result, literal);
    return result;
}

// The locale identifier travels as the formats' platform handle.
LCID LocaleOf(const RegionalFormats& formats) {
    return static_cast<LCID>(reinterpret_cast<std::uintptr_t>(formats.platformLocale));
}

const void* HandleOf(LCID locale) { return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(locale)); }

}  // namespace

RegionalFormats ReadRegionalFormats() {
    const LCID locale = LOCALE_USER_DEFAULT;
    const std::string shortDate = LocaleText(locale, LOCALE_SSHORTDATE, "M/d/yyyy");
    const std::string dateSeparator = LocaleText(locale, LOCALE_SDATE, "/");
    return {.date = Picture(shortDate, '/', dateSeparator, false),
            .time = Picture(LocaleText(locale, LOCALE_STIMEFORMAT, "h:mm:ss tt"), ':',
                            LocaleText(locale, LOCALE_STIME, ":"), false),
            .fileNameDate = Picture(shortDate, '/', dateSeparator, true),
            .platformLocale = HandleOf(locale)};
}

RegionalFormats StrftimeFormats(const std::string& dateFormat, const std::string& timeFormat) {
    const std::string date = PictureOfStrftime(dateFormat);
    return {.date = date, .time = PictureOfStrftime(timeFormat), .fileNameDate = Picture(date, 0, "", true),
            .platformLocale = HandleOf(LOCALE_INVARIANT)};  // the C locale's "AM" and "PM"
}

void AppendText(std::string& out, const RegionalFormats& formats, Text which, const LocalDateTime& moment) {
    auto word = [](int value) { return static_cast<WORD>(value); };
    const SYSTEMTIME time{.wYear = word(moment.year), .wMonth = word(moment.month), .wDayOfWeek = word(moment.weekday),
                          .wDay = word(moment.day), .wHour = word(moment.hour), .wMinute = word(moment.minute),
                          .wSecond = word(moment.second), .wMilliseconds = 0};
    char text[256];
    int length = which == Text::Time
                     ? ::GetTimeFormatA(LocaleOf(formats), 0, &time, formats.time.c_str(), text, sizeof text)
                     : ::GetDateFormatA(LocaleOf(formats), 0, &time,
                                        (which == Text::Date ? formats.date : formats.fileNameDate).c_str(), text,
                                        sizeof text);
    if (length > 1) out.append(text, static_cast<std::size_t>(length - 1));  // the length counts the closing NUL
}

// GetLocalTime reads the system's own copy of the local time: no lock of
// ours and nothing to convert.
LocalDateTime ReadClock() {
    SYSTEMTIME time{};
    ::GetLocalTime(&time);
    return {.year = time.wYear, .month = time.wMonth, .day = time.wDay, .hour = time.wHour, .minute = time.wMinute,
            .second = time.wSecond, .weekday = time.wDayOfWeek};
}

}  // namespace platform
