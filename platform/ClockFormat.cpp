/*
 * Turns strftime formats into lists of pieces and writes date and time texts from those lists.
 * Parsing happens once for each set of formats: directives such as %c and %D become a group header
 * followed by the pieces inside it, all in one flat list. Formatting walks that list and looks
 * names up in the same RegionalFormats, so pieces and names belong together. InstallFormats
 * publishes a whole set through an atomic pointer, which each text loads once; until then the C
 * locale's formats serve. The test clock is separate state, with its own lock and flag.
 */
#include "platform/ClockFormat.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace platform {
namespace clock_format {

// Joins neighbouring plain texts into one piece: "a%%b" gives the single literal "a%b". A literal
// with a width or a change of case stays apart, because its padding and case apply to its own text
// only.
void AddLiteral(std::vector<FormatPiece>& pieces, const std::string& text) {
    if (!pieces.empty() && pieces.back().kind == FormatPiece::Literal && pieces.back().width == 0 &&
        pieces.back().letterCase == FormatPiece::KeepCase) {
        pieces.back().text += text;
    } else {
        FormatPiece piece;
        piece.text = text;
        pieces.push_back(std::move(piece));
    }
}

namespace {

bool IsDigit(char letter) { return letter >= '0' && letter <= '9'; }

// Formats such as %c hold other formats; a locale whose formats refer to
// each other in a circle must not make us loop.
constexpr int DeepestNesting = 4;

// Declared ahead because the two call each other: a group directive parses its inner format with
// Parse.
void Parse(const std::string& format, const TimeNames& names, int depth, std::vector<FormatPiece>& pieces);

// The kind alone does not tell success: an unknown directive gives Literal as a placeholder, so
// callers go by `known`.
FormatPiece::Kind NumberKind(char directive, bool& known) {
    known = true;
    switch (directive) {
        case 'd': return FormatPiece::Day;
        case 'e': return FormatPiece::DaySpacePadded;
        case 'm': return FormatPiece::Month;
        case 'Y': return FormatPiece::Year;
        case 'y': return FormatPiece::YearOfCentury;
        case 'C': return FormatPiece::Century;
        case 'H': return FormatPiece::Hour24;
        case 'k': return FormatPiece::Hour24SpacePadded;
        case 'I': return FormatPiece::Hour12;
        case 'l': return FormatPiece::Hour12SpacePadded;
        case 'M': return FormatPiece::Minute;
        case 'S': return FormatPiece::Second;
        case 'j': return FormatPiece::DayOfYear;
        case 'u': return FormatPiece::WeekdayFromMonday;
        case 'w': return FormatPiece::WeekdayFromSunday;
        case 'U': return FormatPiece::WeekFromSunday;
        case 'W': return FormatPiece::WeekFromMonday;
        case 'V': return FormatPiece::IsoWeek;
        case 'G': return FormatPiece::IsoYear;
        case 'g': return FormatPiece::IsoYearOfCentury;
        default: known = false; return FormatPiece::Literal;
    }
}

// Reads one directive from format[start] (the '%') on; gives the index of
// its last character.
std::size_t ParseDirective(const std::string& format, std::size_t start, const TimeNames& names, int depth,
                           std::vector<FormatPiece>& pieces) {
    // Collects flags and width first; the lambdas below complete this same piece and add it to the
    // list.
    FormatPiece piece;
    bool upper = false;
    bool swapCase = false;
    std::size_t i = start + 1;
    // Flags come in any order and number, and the last padding flag wins: "%-_d" pads with spaces.
    // A leading 0 is taken here as a flag, so "%05d" means pad '0' and width 5.
    for (; i < format.size(); ++i) {
        char flag = format[i];
        if (flag == '_' || flag == '-' || flag == '0') {
            piece.pad = flag;
        } else if (flag == '^') {
            upper = true;
        } else if (flag == '#') {
            swapCase = true;
        } else {
            break;
        }
    }
    // The width grows only while it is at most 1000, so it ends at 10009 at the most (1000 * 10 +
    // 9), far from overflowing an int.
    for (; i < format.size() && IsDigit(format[i]); ++i) {
        // The C library stops counting at the largest int; no real format
        // comes near, so a cap keeps the padding bounded.
        piece.width = piece.width > 1000 ? piece.width : piece.width * 10 + (format[i] - '0');
    }
    char modifier = 0;
    // Only one modifier is taken. In "%EEd" the second E becomes the directive, which is unknown,
    // so "%EE" stays as written and the d is ordinary text.
    if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) modifier = format[i++];
    // A '%' at the end of the format stands for itself, with what follows it.
    std::size_t last = i < format.size() ? i : format.size() - 1;
    const std::string written = format.substr(start, last - start + 1);
    // A directive the C library does not know stays as written, in capitals
    // for the flag ^.
    auto literal = [&](bool capitals = false) {
        piece.kind = FormatPiece::Literal;
        piece.text = written;
        piece.letterCase = upper || capitals ? FormatPiece::UpperCase : FormatPiece::KeepCase;
        // A width pads the directive's own spelling: "%5Q" is three characters long and comes out
        // with two spaces in front. Such a piece must not merge with its neighbours.
        if (piece.width == 0 && piece.letterCase == FormatPiece::KeepCase) {
            AddLiteral(pieces, written);
        } else {
            pieces.push_back(piece);
        }
        return last;
    };
    if (i >= format.size()) return literal();
    char directive = format[i];
    // The C library ignores a modifier where it makes no difference.
    if ((directive == 'u' && modifier == 'E') || std::string_view("%RTZnrst").find(directive) != std::string_view::npos) {
        // Clearing it here keeps the checks below from rejecting the directive: "%ER" is read as
        // "%R". `written` still holds the modifier for the pieces that go to the platform.
        modifier = 0;
    }

    // Hands over the directive as spelled, with flags, width and modifier, for a result the pieces
    // here cannot express.
    auto platform = [&] {
        piece.kind = FormatPiece::PlatformPiece;
        piece.text = written;
        pieces.push_back(piece);
        return last;
    };
    auto text = [&](FormatPiece::Kind kind, FormatPiece::Case letterCase) {
        piece.kind = kind;
        piece.letterCase = letterCase;
        pieces.push_back(piece);
        return last;
    };
    // A text: ^ writes it in capitals, # too (names) or in small letters
    // (the designators, the zone).
    FormatPiece::Case nameCase = upper || swapCase ? FormatPiece::UpperCase : FormatPiece::KeepCase;
    // The flag # wins over ^ for these texts: "%^#p" comes out in small letters.
    FormatPiece::Case designatorCase =
        swapCase ? FormatPiece::LowerCase : (upper ? FormatPiece::UpperCase : FormatPiece::KeepCase);
    // Puts a header in front of the inner pieces; its count says how many list entries belong to
    // it, including those of groups further inside. "%D" gives a header with count 5: month,
    // slash, day, slash, year. Formatting needs the header to pad or change the case of the inner
    // text as a whole.
    auto group = [&](const std::string& inner) {
        // The format itself has depth 0, so groups open at depths 0 to 3; one level further the
        // directive stays as written, which ends a circle of formats.
        if (depth >= DeepestNesting) return literal();
        piece.kind = FormatPiece::Group;
        piece.letterCase = upper ? FormatPiece::UpperCase : FormatPiece::KeepCase;
        std::size_t at = pieces.size();
        pieces.push_back(piece);
        std::vector<FormatPiece> nested;
        Parse(inner, names, depth + 1, nested);
        pieces[at].count = static_cast<int>(nested.size());
        pieces.insert(pieces.end(), nested.begin(), nested.end());
        return last;
    };

    bool known = false;
    FormatPiece::Kind number = NumberKind(directive, known);
    if (known) {
        // E is valid only with C, y and Y, and O with every number but Y; other combinations stay
        // as written. Where the locale has no eras or alternative digits, a valid modifier changes
        // nothing: "%EY" then gives the plain year.
        bool eraAllowed = directive == 'C' || directive == 'y' || directive == 'Y';
        if (modifier == 'E' && !eraAllowed) return literal();
        if (modifier == 'O' && directive == 'Y') return literal();
        if (modifier == 'E' && names.hasEras) return platform();
        if (modifier == 'O' && names.hasAlternativeDigits) return platform();
        piece.kind = number;
        pieces.push_back(piece);
        return last;
    }
    switch (directive) {
        case 'a':
            if (modifier != 0) return literal();
            return text(FormatPiece::AbbreviatedWeekdayName, nameCase);
        case 'A':
            if (modifier != 0) return literal();
            return text(FormatPiece::WeekdayName, nameCase);
        case 'b':
        case 'h':
            // Here # turns to capitals before the modifier is looked at.
            if (modifier == 'E') return literal(swapCase);
            return text(modifier == 'O' ? FormatPiece::AbbreviatedStandaloneMonthName : FormatPiece::AbbreviatedMonthName,
                        nameCase);
        case 'B':
            if (modifier == 'E') return literal();
            return text(modifier == 'O' ? FormatPiece::StandaloneMonthName : FormatPiece::MonthName, nameCase);
        case 'p':
            return text(FormatPiece::AmPm, designatorCase);
        case 'P':
            // Small letters whatever the flags say: "%^P" does not give capitals.
            return text(FormatPiece::AmPm, FormatPiece::LowerCase);
        case 'Z':
            return text(FormatPiece::ZoneName, swapCase ? FormatPiece::LowerCase : nameCase);
        case 'z':
            piece.kind = FormatPiece::ZoneOffset;
            pieces.push_back(piece);
            return last;
        case 'n':
        case 't':
        case '%':
            piece.kind = FormatPiece::Literal;
            piece.text.assign(1, directive == 'n' ? '\n' : directive == 't' ? '\t' : '%');
            // With a width even these single characters are padded, so they need a piece of their
            // own.
            if (piece.width == 0) {
                AddLiteral(pieces, piece.text);
            } else {
                pieces.push_back(piece);
            }
            return last;
        case 'c':
            if (modifier == 'O') return literal();
            // Without eras the modifier has no effect, and the locale's ordinary format is used.
            // The same holds for x and X.
            if (modifier == 'E' && names.hasEras) return platform();
            return group(names.dateTimeFormat);
        case 'x':
            if (modifier == 'O') return literal();
            if (modifier == 'E' && names.hasEras) return platform();
            return group(names.dateFormat);
        case 'X':
            if (modifier == 'O') return literal();
            if (modifier == 'E' && names.hasEras) return platform();
            return group(names.timeFormat);
        case 'r':
            // A locale may leave its twelve-hour format empty; the C locale's then stands in, as
            // an empty group would write nothing.
            return group(names.twelveHourFormat.empty() ? "%I:%M:%S %p" : names.twelveHourFormat);
        case 'D':
            // D and F reject a modifier, while for R and T it was already cleared above.
            if (modifier != 0) return literal();
            return group("%m/%d/%y");
        case 'F':
            if (modifier != 0) return literal();
            return group("%Y-%m-%d");
        case 'R':
            return group("%H:%M");
        case 'T':
            return group("%H:%M:%S");
        case 's':
            // Seconds since the epoch need the time zone's rules: rare
            // enough to leave to the platform.
            return platform();
        default:
            return literal();
    }
}

// Takes runs of plain text and directives in turn and adds their pieces at the end of `pieces`.
void Parse(const std::string& format, const TimeNames& names, int depth, std::vector<FormatPiece>& pieces) {
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            std::size_t next = format.find('%', i);
            if (next == std::string::npos) next = format.size();
            AddLiteral(pieces, format.substr(i, next - i));
            i = next;
            continue;
        }
        // ParseDirective gives the last character it used, at least the '%' itself, so adding one
        // always moves forward and the loop ends.
        i = ParseDirective(format, i, names, depth, pieces) + 1;
    }
}

// ---- Formatting ------------------------------------------------------------

// Appends `length` bytes, padded in front to `width` as the C library pads
// texts: with zeros for the flag 0, otherwise with spaces.
void AppendPadded(std::string& out, const char* text, std::size_t length, int width, char pad) {
    // The width counts bytes, not characters. Testing for more than zero first keeps a negative
    // width from turning into a huge unsigned one.
    if (width > 0 && static_cast<std::size_t>(width) > length) {
        out.append(static_cast<std::size_t>(width) - length, pad == '0' ? '0' : ' ');
    }
    out.append(text, length);
}

// Changes only what stands from `from` on; callers pass the size `out` had before their own text,
// so earlier text keeps its case.
void ChangeCase(std::string& out, std::size_t from, FormatPiece::Case letterCase) {
    // Byte by byte and only for ASCII letters: in a UTF-8 text that is what
    // the C library's case change does too.
    for (std::size_t i = from; i < out.size(); ++i) {
        char& letter = out[i];
        if (letterCase == FormatPiece::UpperCase && letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
        if (letterCase == FormatPiece::LowerCase && letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter + 32);
    }
}

void AppendText(std::string& out, const std::string& text, const FormatPiece& piece) {
    std::size_t from = out.size();
    AppendPadded(out, text.data(), text.size(), piece.width, piece.pad);
    if (piece.letterCase != FormatPiece::KeepCase) ChangeCase(out, from, piece.letterCase);
}

// A number as the C library writes one: at least `digits` digits (more when
// a width asks for it), padded with zeros unless the flag says spaces ('_')
// or none ('-'); numbers padded with spaces by default pass `spacePadded`.
void AppendNumber(std::string& out, const FormatPiece& piece, int digits, long long value, bool spacePadded = false) {
    char pad = piece.pad;
    if (spacePadded && pad != '0' && pad != '-') pad = '_';
    int width = piece.width;
    if (width > digits) digits = width;
    // Filled from the back. A long long has at most 19 digits and a sign, so 24 bytes are enough.
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* first = end;
    bool negative = value < 0;
    // Negated as unsigned, because the smallest long long has no positive counterpart and negating
    // it directly would overflow.
    unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    // Runs at least once, so that zero is written as "0".
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (negative) *--first = '-';
    if (pad != '-') {
        int padding = digits - static_cast<int>(end - first);
        if (padding > 0) {
            if (pad == '_') {
                out.append(static_cast<std::size_t>(padding), ' ');
                // The spaces just written count towards the width; without this AppendPadded would
                // add them again.
                width = width > padding ? width - padding : 0;
            } else {
                // The sign goes before the zeros and counts as one of the digits: -5 at four
                // digits becomes "-005".
                if (negative) {
                    ++first;
                    out.push_back('-');
                }
                out.append(static_cast<std::size_t>(padding), '0');
                width = 0;
            }
        }
    }
    AppendPadded(out, first, static_cast<std::size_t>(end - first), width, pad);
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from the Monday of the year's first ISO week to the day (negative
// before it).
int IsoWeekDays(int dayOfYear, int weekday) {
    // Comes to 378. In C++ the remainder of a negative number is negative, so the sum below has to
    // stay positive even for a dayOfYear of -366, which AppendIsoField can pass: -366 - 6 + 4 +
    // 378 = 10.
    constexpr int BigEnoughMultipleOfSeven = (366 / 7 + 2) * 7;
    return dayOfYear - (dayOfYear - weekday + 4 + BigEnoughMultipleOfSeven) % 7 + 3;
}

// The first days of January may belong to the last ISO week of the year before, and the last days
// of December to week 1 of the next. Friday, 1 January 2021 gives -3 days, so it is counted again
// as day 366 of 2020: 368 days, week 368 / 7 + 1 = 53.
void AppendIsoField(std::string& out, const FormatPiece& piece, const LocalDateTime& moment) {
    int year = moment.year;
    int days = IsoWeekDays(moment.dayOfYear, moment.weekday);
    if (days < 0) {
        --year;
        // `year` is already the year before, and it is that year's length that counts.
        days = IsoWeekDays(moment.dayOfYear + 365 + (IsLeapYear(year) ? 1 : 0), moment.weekday);
    } else {
        // Counts the day from the start of the next year; zero or more means its first week has
        // begun. Tuesday, 31 December 2024 gives -1 as the day and 1 as the result: week 1 of
        // 2025.
        int next = IsoWeekDays(moment.dayOfYear - (365 + (IsLeapYear(year) ? 1 : 0)), moment.weekday);
        if (next >= 0) {
            ++year;
            days = next;
        }
    }
    switch (piece.kind) {
        case FormatPiece::IsoYear: AppendNumber(out, piece, 1, year); break;
        case FormatPiece::IsoYearOfCentury: AppendNumber(out, piece, 2, (year % 100 + 100) % 100); break;
        default: AppendNumber(out, piece, 2, days / 7 + 1); break;
    }
}

// Writes hours and minutes as one number: 19800 seconds are 330 minutes, 5 * 100 + 30 = 530, at
// four digits "+0530". Sign and number are each padded to a given width.
void AppendZoneOffset(std::string& out, const FormatPiece& piece, const LocalDateTime& moment) {
    int offset = moment.utcOffsetSeconds;
    char sign = offset < 0 ? '-' : '+';
    AppendPadded(out, &sign, 1, piece.width, piece.pad);
    // The sign is already written; dividing the positive value keeps the minutes from coming out
    // negative.
    if (offset < 0) offset = -offset;
    offset /= 60;
    AppendNumber(out, piece, 4, (offset / 60) * 100 + offset % 60);
}

std::size_t AppendPieces(std::string& out, const RegionalFormats& formats, const std::vector<FormatPiece>& pieces,
                         std::size_t begin, std::size_t end, const LocalDateTime& moment);

// Appends pieces[index]; gives the index after it (after its group).
std::size_t AppendPiece(std::string& out, const RegionalFormats& formats, const std::vector<FormatPiece>& pieces,
                        std::size_t index, const LocalDateTime& moment) {
    const FormatPiece& piece = pieces[index];
    const TimeNames& names = formats.names;
    // Midnight and noon are both 12, and 13 becomes 1.
    int hour12 = moment.hour % 12 == 0 ? 12 : moment.hour % 12;
    // Weekday and month serve as indexes into the name tables, so values out of range are wrapped
    // into them: month 0 gives index 11. The numeric month is written from the moment unchanged.
    int weekday = ((moment.weekday % 7) + 7) % 7;
    int month = ((moment.month - 1) % 12 + 12) % 12;
    switch (piece.kind) {
        case FormatPiece::Literal:
            if (piece.width == 0 && piece.letterCase == FormatPiece::KeepCase) {
                out += piece.text;
            } else {
                AppendText(out, piece.text, piece);
            }
            break;
        case FormatPiece::Day: AppendNumber(out, piece, 2, moment.day); break;
        case FormatPiece::DaySpacePadded: AppendNumber(out, piece, 2, moment.day, true); break;
        case FormatPiece::Month: AppendNumber(out, piece, 2, moment.month); break;
        case FormatPiece::Year: AppendNumber(out, piece, 1, moment.year); break;
        case FormatPiece::YearOfCentury: AppendNumber(out, piece, 2, (moment.year % 100 + 100) % 100); break;
        // Rounds down for negative years, to match the year of the century: year -5 has century -1
        // and year 95, and -100 + 95 is -5 again.
        case FormatPiece::Century: AppendNumber(out, piece, 1, moment.year / 100 - (moment.year % 100 < 0 ? 1 : 0)); break;
        case FormatPiece::Hour24: AppendNumber(out, piece, 2, moment.hour); break;
        case FormatPiece::Hour24SpacePadded: AppendNumber(out, piece, 2, moment.hour, true); break;
        case FormatPiece::Hour12: AppendNumber(out, piece, 2, hour12); break;
        case FormatPiece::Hour12SpacePadded: AppendNumber(out, piece, 2, hour12, true); break;
        case FormatPiece::Minute: AppendNumber(out, piece, 2, moment.minute); break;
        case FormatPiece::Second: AppendNumber(out, piece, 2, moment.second); break;
        // The field counts from 0, the text from 1.
        case FormatPiece::DayOfYear: AppendNumber(out, piece, 3, moment.dayOfYear + 1); break;
        // Sunday, stored as 0, becomes 7; Monday stays 1.
        case FormatPiece::WeekdayFromMonday: AppendNumber(out, piece, 1, (weekday + 6) % 7 + 1); break;
        case FormatPiece::WeekdayFromSunday: AppendNumber(out, piece, 1, weekday); break;
        // Days before the first Sunday are in week 0. In 2021 Friday, 1 January gives (0 - 5 + 7)
        // / 7 = 0 and Sunday, 3 January gives (2 - 0 + 7) / 7 = 1.
        case FormatPiece::WeekFromSunday: AppendNumber(out, piece, 2, (moment.dayOfYear - weekday + 7) / 7); break;
        // The same count with the weekday shifted so that Monday is 0.
        case FormatPiece::WeekFromMonday:
            AppendNumber(out, piece, 2, (moment.dayOfYear - (weekday + 6) % 7 + 7) / 7);
            break;
        case FormatPiece::IsoWeek:
        case FormatPiece::IsoYear:
        case FormatPiece::IsoYearOfCentury: AppendIsoField(out, piece, moment); break;
        case FormatPiece::WeekdayName: AppendText(out, names.weekdays[weekday], piece); break;
        case FormatPiece::AbbreviatedWeekdayName: AppendText(out, names.abbreviatedWeekdays[weekday], piece); break;
        case FormatPiece::MonthName: AppendText(out, names.months[month], piece); break;
        case FormatPiece::AbbreviatedMonthName: AppendText(out, names.abbreviatedMonths[month], piece); break;
        case FormatPiece::StandaloneMonthName: AppendText(out, names.standaloneMonths[month], piece); break;
        case FormatPiece::AbbreviatedStandaloneMonthName:
            AppendText(out, names.abbreviatedStandaloneMonths[month], piece);
            break;
        case FormatPiece::AmPm: AppendText(out, moment.hour < 12 ? names.am : names.pm, piece); break;
        // Writes one byte, without width or case; an empty designator writes nothing.
        case FormatPiece::AmPmFirstLetter: {
            const std::string& designator = moment.hour < 12 ? names.am : names.pm;
            if (!designator.empty()) out.push_back(designator.front());
            break;
        }
        case FormatPiece::ZoneName: {
            std::size_t from = out.size();
            // The zone may fill its whole array without a closing zero, so the count also stops at
            // the array's size.
            std::size_t length = 0;
            while (length < sizeof moment.zone && moment.zone[length] != '\0') ++length;
            AppendPadded(out, moment.zone, length, piece.width, piece.pad);
            if (piece.letterCase != FormatPiece::KeepCase) ChangeCase(out, from, piece.letterCase);
            break;
        }
        case FormatPiece::ZoneOffset: AppendZoneOffset(out, piece, moment); break;
        // Writes the inner pieces first, because the padding depends on their length: "%12D"
        // writes eight characters and then inserts four spaces in front of them.
        case FormatPiece::Group: {
            std::size_t from = out.size();
            std::size_t after = AppendPieces(out, formats, pieces, index + 1,
                                             index + 1 + static_cast<std::size_t>(piece.count), moment);
            std::size_t length = out.size() - from;
            if (piece.width > 0 && static_cast<std::size_t>(piece.width) > length) {
                out.insert(from, static_cast<std::size_t>(piece.width) - length, piece.pad == '0' ? '0' : ' ');
            }
            if (piece.letterCase != FormatPiece::KeepCase) ChangeCase(out, from, piece.letterCase);
            // Skips the inner pieces; with index + 1 the caller would write them a second time.
            return after;
        }
        case FormatPiece::PlatformPiece: AppendPlatformPiece(out, formats, piece, moment); break;
    }
    return index + 1;
}

std::size_t AppendPieces(std::string& out, const RegionalFormats& formats, const std::vector<FormatPiece>& pieces,
                         std::size_t begin, std::size_t end, const LocalDateTime& moment) {
    // Keeps a group's count from leading past the end of the list.
    if (end > pieces.size()) end = pieces.size();
    std::size_t index = begin;
    while (index < end) index = AppendPiece(out, formats, pieces, index, moment);
    return index;
}

}  // namespace

// Copies the formats held in `names` into the pieces, but not the weekday and month names: those
// are looked up while formatting, so the result must go with a RegionalFormats that holds the same
// names.
std::vector<FormatPiece> ParseStrftime(const std::string& format, const TimeNames& names) {
    std::vector<FormatPiece> pieces;
    Parse(format, names, 0, pieces);
    return pieces;
}

void AppendFormatted(std::string& out, const RegionalFormats& formats, const std::vector<FormatPiece>& pieces,
                     const LocalDateTime& moment) {
    AppendPieces(out, formats, pieces, 0, pieces.size(), moment);
}

namespace {

// Parses against the new set's own default names, the ones AppendPiece will later read from it.
RegionalFormats FromStrftime(const std::string& dateFormat, const std::string& timeFormat) {
    RegionalFormats given;
    given.date = ParseStrftime(dateFormat, given.names);
    given.time = ParseStrftime(timeFormat, given.names);
    return given;
}

// The formats every stamp reads, swapped as a whole. A stamp loads the
// pointer once and formats from that object, so a swap on another thread
// never shows it half-changed, and it takes no lock. Formats once installed
// stay alive for the process: a stamp may still be reading them, and new
// ones come only at start-up and when an operator changes the regional
// settings.
std::atomic<const RegionalFormats*> current{nullptr};

// Guards installed (every set of formats ever installed) and makes
// installs one at a time.
std::mutex installLock;
// Never destroyed: a thread may still stamp while the process ends.
std::vector<std::unique_ptr<const RegionalFormats>>& Installed() {
    static auto* installed = new std::vector<std::unique_ptr<const RegionalFormats>>;
    return *installed;
}

const RegionalFormats& Current() {
    // Pairs with the release store in InstallFormats: a thread that sees the pointer also sees the
    // finished formats behind it.
    const RegionalFormats* formats = current.load(std::memory_order_acquire);
    if (formats != nullptr) return *formats;
    // Before anything is installed: the C locale's formats.
    static const RegionalFormats* initial = new RegionalFormats(FromStrftime("%m/%d/%y", "%H:%M:%S"));
    return *initial;
}

// Guards testClock. testClockSet lets the real clock skip the lock.
std::mutex testClockLock;
std::function<LocalDateTime()> testClock;
std::atomic<bool> testClockSet{false};

}  // namespace

void InstallFormats(RegionalFormats loaded) {
    // Complete before the pointer is published, since readers take no lock.
    auto installed = std::make_unique<const RegionalFormats>(std::move(loaded));
    std::lock_guard<std::mutex> guard(installLock);
    current.store(installed.get(), std::memory_order_release);
    // Moving the unique_ptr leaves the object where it is, so the published pointer stays valid.
    Installed().push_back(std::move(installed));
}

// std::tm counts years from 1900 and months from 0: January 2024 becomes 124 and 0. The zone's
// name and offset are not carried over.
std::tm CalendarParts(const LocalDateTime& moment) {
    std::tm parts{};
    parts.tm_year = moment.year - 1900;
    parts.tm_mon = moment.month - 1;
    parts.tm_mday = moment.day;
    parts.tm_hour = moment.hour;
    parts.tm_min = moment.minute;
    parts.tm_sec = moment.second;
    parts.tm_wday = moment.weekday;
    parts.tm_yday = moment.dayOfYear;
    // Negative means that it is not known whether summer time applies.
    parts.tm_isdst = -1;
    return parts;
}

// Leaves `moment` untouched when it returns false.
bool ReadTestClock(LocalDateTime& moment) {
    if (!testClockSet.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> guard(testClockLock);
    // Asked again under the lock, as the clock may have been removed since the flag was read.
    if (!testClock) return false;
    // Runs with testClockLock held, so a test's clock must not call SetClockForTesting or read the
    // test clock itself: the mutex is not recursive.
    moment = testClock();
    return true;
}

}  // namespace clock_format

using namespace clock_format;

// The set stays installed until the next one replaces it, and its memory is kept after that.
void SetFormatsForTesting(const std::string& dateFormat, const std::string& timeFormat) {
    InstallFormats(FromStrftime(dateFormat, timeFormat));
}

// An empty function removes the test clock.
void SetClockForTesting(std::function<LocalDateTime()> clock) {
    std::lock_guard<std::mutex> guard(testClockLock);
    // Has to come before the move, which would leave `clock` without a dependable value to test.
    testClockSet.store(static_cast<bool>(clock), std::memory_order_release);
    testClock = std::move(clock);
}

void AppendDateText(std::string& out, const LocalDateTime& moment) {
    // Loaded once, so that pieces and names come from the same set even if another is installed
    // meanwhile.
    const RegionalFormats& formats = Current();
    AppendFormatted(out, formats, formats.date, moment);
}

// Loads the formats anew: if an install falls between a date text and a time text, the two come
// from different sets.
void AppendTimeText(std::string& out, const LocalDateTime& moment) {
    const RegionalFormats& formats = Current();
    AppendFormatted(out, formats, formats.time, moment);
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
