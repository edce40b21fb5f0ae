#include "platform/Clock.h"

#include <clocale>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// A format broken into pieces once, so that every message line can be
// stamped without strftime's locale look-ups.
struct FormatPiece {
    enum Kind { Literal, Day, DaySpacePadded, Month, Year4, Year2, Hour24, Hour12, Minute, Second, AmPm, Other };
    Kind kind;
    std::string text;  // the literal, or for Other the strftime directive
};

struct RegionalFormats {
    std::vector<FormatPiece> date;
    std::vector<FormatPiece> time;
    std::string am = "AM";
    std::string pm = "PM";
};

std::vector<FormatPiece> ParseFormat(const std::string& format) {
    std::vector<FormatPiece> pieces;
    auto literal = [&pieces](const std::string& text) {
        if (!pieces.empty() && pieces.back().kind == FormatPiece::Literal) {
            pieces.back().text += text;
        } else {
            pieces.push_back({FormatPiece::Literal, text});
        }
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            literal(std::string(1, format[i]));
            continue;
        }
        char directive = format[++i];
        // Modifiers such as %Ex or %Od fall back to strftime as a whole.
        if ((directive == 'E' || directive == 'O') && i + 1 < format.size()) {
            pieces.push_back({FormatPiece::Other, std::string("%") + directive + format[++i]});
            continue;
        }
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
            case 'T': {
                auto expanded = ParseFormat("%H:%M:%S");
                pieces.insert(pieces.end(), expanded.begin(), expanded.end());
                break;
            }
            case 'D': {
                auto expanded = ParseFormat("%m/%d/%y");
                pieces.insert(pieces.end(), expanded.begin(), expanded.end());
                break;
            }
            case 'F': {
                auto expanded = ParseFormat("%Y-%m-%d");
                pieces.insert(pieces.end(), expanded.begin(), expanded.end());
                break;
            }
            case 'R': {
                auto expanded = ParseFormat("%H:%M");
                pieces.insert(pieces.end(), expanded.begin(), expanded.end());
                break;
            }
            case '%': literal("%"); break;
            default: pieces.push_back({FormatPiece::Other, std::string("%") + directive}); break;
        }
    }
    return pieces;
}

RegionalFormats MakeFormats(const std::string& dateFormat, const std::string& timeFormat) {
    RegionalFormats formats;
    formats.date = ParseFormat(dateFormat);
    formats.time = ParseFormat(timeFormat);
    return formats;
}

// Guards the test clock and every change of the formats. The formats change
// only before the listeners start (start-up, or a test's set-up), so the
// lines' stamps read them without the lock.
std::mutex settingsLock;
RegionalFormats formats = MakeFormats("%m/%d/%y", "%H:%M:%S");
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

void AppendOther(std::string& out, const std::string& directive, const LocalDateTime& moment) {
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
    for (const FormatPiece& piece : pieces) {
        switch (piece.kind) {
            case FormatPiece::Literal: out += piece.text; break;
            case FormatPiece::Day: AppendTwoDigits(out, moment.day); break;
            case FormatPiece::DaySpacePadded:
                if (moment.day < 10) out.push_back(' ');
                AppendNumber(out, moment.day);
                break;
            case FormatPiece::Month: AppendTwoDigits(out, moment.month); break;
            case FormatPiece::Year4: AppendNumber(out, moment.year); break;
            case FormatPiece::Year2: AppendTwoDigits(out, moment.year % 100); break;
            case FormatPiece::Hour24: AppendTwoDigits(out, moment.hour); break;
            case FormatPiece::Hour12: AppendTwoDigits(out, moment.hour % 12 == 0 ? 12 : moment.hour % 12); break;
            case FormatPiece::Minute: AppendTwoDigits(out, moment.minute); break;
            case FormatPiece::Second: AppendTwoDigits(out, moment.second); break;
            case FormatPiece::AmPm: out += moment.hour < 12 ? all.am : all.pm; break;
            case FormatPiece::Other: AppendOther(out, piece.text, moment); break;
        }
    }
}

const RegionalFormats& CurrentFormats() { return formats; }

}  // namespace

LocalDateTime Now() {
    {
        std::lock_guard<std::mutex> guard(settingsLock);
        if (testClock) return testClock();
    }
    std::time_t seconds = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    LocalDateTime moment;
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
    RegionalFormats loaded = MakeFormats(::nl_langinfo_l(D_FMT, regional), ::nl_langinfo_l(T_FMT, regional));
    loaded.am = ::nl_langinfo_l(AM_STR, regional);
    loaded.pm = ::nl_langinfo_l(PM_STR, regional);
    ::freelocale(regional);
    // strftime for the rare directives we do not format ourselves reads the
    // process locale: give it the same LC_TIME.
    std::setlocale(LC_TIME, "");
    std::lock_guard<std::mutex> guard(settingsLock);
    formats = std::move(loaded);
}

void SetFormatsForTesting(const std::string& dateFormat, const std::string& timeFormat) {
    std::lock_guard<std::mutex> guard(settingsLock);
    formats = MakeFormats(dateFormat, timeFormat);
}

void SetClockForTesting(std::function<LocalDateTime()> clock) {
    std::lock_guard<std::mutex> guard(settingsLock);
    testClock = std::move(clock);
}

void AppendDateText(std::string& out, const LocalDateTime& moment) {
    const RegionalFormats& all = CurrentFormats();
    AppendFormatted(out, all.date, all, moment);
}

void AppendTimeText(std::string& out, const LocalDateTime& moment) {
    const RegionalFormats& all = CurrentFormats();
    AppendFormatted(out, all.time, all, moment);
}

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
