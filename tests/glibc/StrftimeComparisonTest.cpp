// The date and time formatter against the C library's own strftime: every
// date and time format the locale sources of this machine hold, and every
// directive with every flag, width and modifier, for a table of moments.
// Built for the GNU C library only: its strftime is the reference.

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ClockFormat.h"

namespace fs = std::filesystem;
using platform::LocalDateTime;
namespace clock_format = platform::clock_format;

namespace {

const fs::path kLocaleSources = "/usr/share/i18n/locales";

// The locales whose names the comparison uses: the C locale's English and
// the two the tests generate (.ci/prerequisites).
const char* const kNameLocales[] = {"C", "de_DE.UTF-8", "cs_CZ.UTF-8"};

LocalDateTime Moment(int year, int month, int day, int hour, int minute, int second, int offset, const char* zone) {
    using namespace std::chrono;
    year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}};
    LocalDateTime moment;
    moment.year = year;
    moment.month = month;
    moment.day = day;
    moment.hour = hour;
    moment.minute = minute;
    moment.second = second;
    moment.weekday = static_cast<int>(weekday{sys_days{date}}.c_encoding());
    moment.dayOfYear = static_cast<int>((sys_days{date} - sys_days{std::chrono::year{year} / January / 1}).count());
    moment.utcOffsetSeconds = offset;
    std::snprintf(moment.zone, sizeof moment.zone, "%s", zone);
    return moment;
}

// Single-digit days, months, hours, minutes and seconds; midnight and noon;
// the last second of a day; a leap day; weeks that belong to the year
// before or after; offsets west and east of UTC.
const std::vector<LocalDateTime>& Moments() {
    static const std::vector<LocalDateTime> moments = {
        Moment(2026, 1, 5, 0, 0, 0, 3600, "CET"),          // midnight
        Moment(2026, 12, 15, 12, 0, 0, 3600, "CET"),       // noon
        Moment(2026, 7, 9, 9, 5, 7, 7200, "CEST"),
        Moment(2026, 11, 30, 23, 59, 59, -18000, "EST"),
        Moment(2000, 2, 29, 13, 4, 56, 19800, "IST"),
        Moment(1999, 1, 1, 11, 59, 59, -12600, "NST"),     // ISO week 53 of 1998
        Moment(2024, 12, 30, 1, 30, 0, 0, "UTC"),          // ISO week 1 of 2025
        Moment(905, 3, 1, 12, 1, 1, 0, "UTC"),             // a year of three digits
    };
    return moments;
}

std::string Strftime(const std::string& format, const LocalDateTime& moment) {
    std::tm parts{};
    parts.tm_year = moment.year - 1900;
    parts.tm_mon = moment.month - 1;
    parts.tm_mday = moment.day;
    parts.tm_hour = moment.hour;
    parts.tm_min = moment.minute;
    parts.tm_sec = moment.second;
    parts.tm_wday = moment.weekday;
    parts.tm_yday = moment.dayOfYear;
    parts.tm_isdst = 0;
    parts.tm_gmtoff = moment.utcOffsetSeconds;
    parts.tm_zone = moment.zone;
    std::vector<char> text(4096);
    std::size_t length = std::strftime(text.data(), text.size(), format.c_str(), &parts);
    return std::string(text.data(), length);
}

std::string Formatted(const clock_format::RegionalFormats& formats, const std::string& format,
                      const LocalDateTime& moment) {
    std::string out;
    clock_format::AppendFormatted(out, formats, clock_format::ParseStrftime(format, formats.names), moment);
    return out;
}

std::string Describe(const LocalDateTime& moment) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %+d %s", moment.year, moment.month, moment.day,
                  moment.hour, moment.minute, moment.second, moment.utcOffsetSeconds, moment.zone);
    return text;
}

// Sets LC_TIME for the C library's strftime and restores C at the end.
class TimeLocale {
public:
    explicit TimeLocale(const char* name) { ok_ = std::setlocale(LC_TIME, name) != nullptr; }
    ~TimeLocale() { std::setlocale(LC_TIME, "C"); }
    bool Ok() const { return ok_; }

private:
    bool ok_;
};

// Compares the formatter with strftime for each format, each moment and
// each name locale; gives how many comparisons were made.
int CompareWithStrftime(const std::map<std::string, std::string>& formats) {
    int compared = 0;
    for (const char* localeName : kNameLocales) {
        TimeLocale locale(localeName);
        if (!locale.Ok()) {
            ADD_FAILURE() << "the locale " << localeName << " is missing (.ci/prerequisites generates it)";
            continue;
        }
        clock_format::RegionalFormats loaded = clock_format::ReadLocaleFormats(localeName);
        for (const auto& [format, origin] : formats) {
            for (const LocalDateTime& moment : Moments()) {
                ++compared;
                EXPECT_EQ(Formatted(loaded, format, moment), Strftime(format, moment))
                    << "format \"" << format << "\" (" << origin << ") at " << Describe(moment) << " with the names of "
                    << localeName;
            }
        }
    }
    return compared;
}

// ---- Locale sources ----------------------------------------------------------

// The LC_TIME keywords of one locale source, as written (<Uxxxx> escapes
// and the file's escape character still in them).
struct LocaleSource {
    std::map<std::string, std::string> time;
    std::string problem;  // why it could not be read, if it could not
};

void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string Trimmed(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

LocaleSource ReadLocaleSource(const fs::path& path) {
    LocaleSource source;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        source.problem = "cannot be opened";
        return source;
    }
    char commentChar = '#';
    char escapeChar = '\\';
    std::string line;
    std::string logical;
    bool inTime = false;
    bool sawTime = false;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line that ends with the escape character goes on in the next.
        if (!line.empty() && line.back() == escapeChar &&
            !(line.size() >= 2 && line[line.size() - 2] == escapeChar)) {
            logical += line.substr(0, line.size() - 1);
            continue;
        }
        logical += line;
        std::string text = Trimmed(logical);
        logical.clear();
        if (text.empty() || text[0] == commentChar) continue;
        std::istringstream words(text);
        std::string keyword;
        words >> keyword;
        if (!inTime) {
            if (keyword == "comment_char") words >> commentChar;
            if (keyword == "escape_char") words >> escapeChar;
            if (keyword == "LC_TIME") inTime = sawTime = true;
            continue;
        }
        if (keyword == "END") {
            inTime = false;
            continue;
        }
        std::string value = Trimmed(text.substr(keyword.size()));
        source.time.emplace(keyword, value);
    }
    if (!sawTime) source.problem = "has no LC_TIME";
    // Only the value's escapes need the escape character; keep it with them.
    source.time.emplace(" escape", std::string(1, escapeChar));
    return source;
}

// A quoted value with <Uxxxx> escapes and the escape character, as UTF-8.
bool DecodeString(const std::string& value, char escapeChar, std::string& decoded, std::string& problem) {
    decoded.clear();
    if (value.size() < 2 || value.front() != '"') {
        problem = "is not a quoted string: " + value;
        return false;
    }
    for (std::size_t i = 1; i < value.size(); ++i) {
        char letter = value[i];
        if (letter == '"') return true;
        if (letter == escapeChar && i + 1 < value.size()) {
            decoded += value[++i];
        } else if (letter == '<' && value.compare(i, 2, "<U") == 0) {
            std::size_t close = value.find('>', i);
            if (close == std::string::npos) {
                problem = "has an unclosed <U...>: " + value;
                return false;
            }
            AppendUtf8(decoded, static_cast<std::uint32_t>(std::stoul(value.substr(i + 2, close - i - 2), nullptr, 16)));
            i = close;
        } else {
            decoded += letter;
        }
    }
    problem = "has an unclosed string: " + value;
    return false;
}

struct SourceFormats {
    int localeSources = 0;  // sources with an LC_TIME of their own or copied
    int copied = 0;
    std::map<std::string, std::string> formats;  // format -> where it comes from
    std::vector<std::string> problems;
};

// The d_fmt and t_fmt of every locale source, following "copy" to the
// source it names.
SourceFormats ReadAllSourceFormats() {
    SourceFormats result;
    std::map<std::string, LocaleSource> sources;
    for (const auto& entry : fs::directory_iterator(kLocaleSources)) {
        if (!entry.is_regular_file()) continue;
        sources.emplace(entry.path().filename().string(), ReadLocaleSource(entry.path()));
    }
    for (const auto& [name, start] : sources) {
        if (!start.problem.empty()) continue;  // no LC_TIME: translit tables and the like
        ++result.localeSources;
        const LocaleSource* source = &start;
        std::set<std::string> visited{name};
        std::string problem;
        while (source->time.count("copy") != 0) {
            std::string target;
            if (!DecodeString(source->time.at("copy"), '\\', target, problem)) break;
            if (!visited.insert(target).second || sources.count(target) == 0) {
                problem = "copies LC_TIME from \"" + target + "\", which is missing or copies back";
                break;
            }
            source = &sources.at(target);
            ++result.copied;
        }
        if (problem.empty()) {
            char escapeChar = source->time.at(" escape")[0];
            for (const char* keyword : {"d_fmt", "t_fmt"}) {
                std::string format;
                auto found = source->time.find(keyword);
                if (found == source->time.end()) {
                    problem = std::string("has no ") + keyword;
                } else if (DecodeString(found->second, escapeChar, format, problem)) {
                    result.formats.emplace(format, name + " " + keyword);
                }
            }
        }
        if (!problem.empty()) result.problems.push_back(name + " " + problem);
    }
    return result;
}

// ---- Tests -----------------------------------------------------------------

TEST(StrftimeComparisonTest, EveryLocaleSourcesDateAndTimeFormat) {
    ASSERT_TRUE(fs::is_directory(kLocaleSources)) << kLocaleSources << " is missing (the locales package)";
    SourceFormats read = ReadAllSourceFormats();
    EXPECT_TRUE(read.problems.empty()) << ::testing::PrintToString(read.problems);
    // Guards against a reader that silently finds nothing.
    ASSERT_GT(read.localeSources, 100);
    ASSERT_GT(read.formats.size(), 50u);
    // The formats that made the formatter's flags necessary are among them.
    EXPECT_EQ(read.formats.count("%-d.%-m.%Y"), 1u);
    EXPECT_EQ(read.formats.count("%-d/%-m/%y"), 1u);
    int compared = CompareWithStrftime(read.formats);
    std::cout << read.localeSources << " locale sources (" << read.copied << " by copy), " << read.formats.size()
              << " distinct date and time formats, " << compared << " comparisons\n";
}

TEST(StrftimeComparisonTest, EveryDirectiveWithEveryFlagWidthAndModifier) {
    std::map<std::string, std::string> formats;
    const std::string letters = "aAbBcCdDeEFgGhHIjklmMnOpPrRsStTuUVwWxXyYzZ%+@";
    for (const char* flags : {"", "-", "_", "0", "^", "#", "^#", "-^", "_0"}) {
        for (const char* width : {"", "1", "3", "10"}) {
            for (const char* modifier : {"", "E", "O"}) {
                for (char letter : letters) {
                    std::string format = std::string("<%") + flags + width + modifier + letter + ">";
                    formats.emplace(format, "combination");
                }
            }
        }
    }
    // A '%' at the very end, with or without flags, stands for itself.
    for (const char* ending : {"%", "%-", "%_5", "%E", "x%"}) formats.emplace(ending, "ending");
    CompareWithStrftime(formats);
}

}  // namespace
