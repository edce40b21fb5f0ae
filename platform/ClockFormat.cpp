#include "platform/ClockFormat.h"

#include <ctime>
#include <functional>
#include <mutex>

namespace platform {
namespace clock_format {

void AddLiteral(std::vector<FormatPiece>& pieces, const std::string& text) {
    if (!pieces.empty() && pieces.back().kind == FormatPiece::Literal) {
        pieces.back().text += text;
    } else {
        pieces.push_back({FormatPiece::Literal, text});
    }
}

std::vector<FormatPiece> ParseStrftime(const std::string& format) {
    std::vector<FormatPiece> pieces;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            AddLiteral(pieces, std::string(1, format[i]));
            continue;
        }
        char directive = format[++i];
        // Modifiers such as %Ex or %Od go to strftime as a whole.
        if ((directive == 'E' || directive == 'O') && i + 1 < format.size()) {
            pieces.push_back({FormatPiece::Strftime, std::string("%") + directive + format[++i]});
            continue;
        }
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

namespace {

RegionalFormats FromStrftime(const std::string& dateFormat, const std::string& timeFormat) {
    RegionalFormats given;
    given.date = ParseStrftime(dateFormat);
    given.time = ParseStrftime(timeFormat);
    return given;
}

// Guards the test clock and every change of the formats. The formats change
// only before the listeners start (start-up, or a test's set-up), so the
// lines' stamps read them without the lock.
std::mutex settingsLock;
RegionalFormats formats = FromStrftime("%m/%d/%y", "%H:%M:%S");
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

void AppendFormatted(std::string& out, const std::vector<FormatPiece>& pieces, const LocalDateTime& moment) {
    int hour12 = moment.hour % 12 == 0 ? 12 : moment.hour % 12;
    const std::string& designator = moment.hour < 12 ? formats.am : formats.pm;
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
            case FormatPiece::NamedDatePart: AppendNamedDatePart(out, piece.text, moment); break;
            case FormatPiece::Strftime: AppendStrftime(out, piece.text, moment); break;
        }
    }
}

}  // namespace

void InstallFormats(RegionalFormats loaded) {
    std::lock_guard<std::mutex> guard(settingsLock);
    formats = std::move(loaded);
}

bool ReadTestClock(LocalDateTime& moment) {
    std::lock_guard<std::mutex> guard(settingsLock);
    if (!testClock) return false;
    moment = testClock();
    return true;
}

}  // namespace clock_format

using namespace clock_format;

void SetFormatsForTesting(const std::string& dateFormat, const std::string& timeFormat) {
    InstallFormats(FromStrftime(dateFormat, timeFormat));
}

void SetClockForTesting(std::function<LocalDateTime()> clock) {
    std::lock_guard<std::mutex> guard(settingsLock);
    testClock = std::move(clock);
}

void AppendDateText(std::string& out, const LocalDateTime& moment) { AppendFormatted(out, formats.date, moment); }

void AppendTimeText(std::string& out, const LocalDateTime& moment) { AppendFormatted(out, formats.time, moment); }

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
