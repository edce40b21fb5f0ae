/*
 * Checks how a switch is found among the command line's arguments and how text becomes a 32-bit
 * integer. The lookup reads a command line that the whole process shares, so a test sets it with
 * SetCommandLine before asking for an index. Tables of cases feed both checks; the locale test
 * stands apart because it depends on the platform's character set. Refused numbers have a test of
 * their own, which compares the exception's message too.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "program/CommandLine.h"
#include "shell/qdSysUtils.h"

namespace {

// The expected index counts from 1, values such as "600" included; -1 means that no argument
// matched.
struct LookupCase {
    std::vector<std::string> arguments;
    const char* name;
    const char* leadCharacters;
    bool ignoreCase;
    std::int32_t expected;
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of LookupCase.
void PrintTo(const LookupCase& c, std::ostream* out) {
    *out << c.name << " in";
    for (const auto& argument : c.arguments) *out << " " << argument;
}

class CmdLineSwitchIndexTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(CmdLineSwitchIndexTest, FindsTheFirstWholeSwitch) {
    const LookupCase& c = GetParam();
    SetCommandLine("/bin/qdsyslog32", c.arguments);
    EXPECT_EQ(CmdLineSwitchIndex(c.name, c.leadCharacters, c.ignoreCase), c.expected);
}

// In {"-p", "600", "-TCP"} the value takes place 2, so TCP is found at 3. In {"-?x", "?"} the
// first has a character too many and the second lacks the lead character: -1.
INSTANTIATE_TEST_SUITE_P(
    Table, CmdLineSwitchIndexTest,
    ::testing::Values(
        LookupCase{{"-TCP", "-p", "600"}, "TCP", "-/", true, 1}, LookupCase{{"-p", "600", "-TCP"}, "TCP", "-/", true, 3},
        LookupCase{{"/tcp"}, "TCP", "-/", true, 1}, LookupCase{{"-Tcp"}, "TCP", "-/", true, 1},
        LookupCase{{"-tcp"}, "TCP", "-/", false, -1}, LookupCase{{"-TCP"}, "TCP", "-/", false, 1},
        // nothing may follow the name, and a doubled lead character does not count
        LookupCase{{"-p600"}, "p", "-/", true, -1}, LookupCase{{"--p"}, "p", "-/", true, -1},
        LookupCase{{"-?x", "?"}, "?", "-/", true, -1}, LookupCase{{"-f", "x", "/?"}, "?", "-/", true, 3},
        // the first match wins; an argument after a switch is looked at too
        LookupCase{{"-p", "600", "-p", "700"}, "p", "-/", true, 1}, LookupCase{{"-f", "-d"}, "d", "-/", true, 2},
        // other lead characters, and an empty set that tests no first character
        LookupCase{{"+p", "-p"}, "p", "+", true, 1}, LookupCase{{"xp"}, "p", "", true, 1},
        LookupCase{{"-"}, "", "-", true, 1}, LookupCase{{}, "p", "-/", true, -1}));

TEST(CmdLineSwitchIndexLocaleTest, IgnoresCaseByTheUserLocale) {
#ifdef _WIN32
    // The user's locale decides through its ANSI code page, in which
    // Western settings hold "Ä" and "ä" as the single bytes C4 and E4.
    SetCommandLine("C:\\q\\qdsyslog32.exe", {"-\xC4RGER"});
    // The escape ends before the r, which is no hexadecimal digit; a letter from a to f there
    // would be drawn into it.
    EXPECT_EQ(CmdLineSwitchIndex("\xE4rger", "-/", true), 1);
    EXPECT_EQ(CmdLineSwitchIndex("\xE4rger", "-/", false), -1);
#else
    // In UTF-8 these letters take two bytes each, so folding ASCII letters alone would not match
    // them.
    if (std::setlocale(LC_CTYPE, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not generated";
    SetCommandLine("/bin/qdsyslog32", {"-ÄRGER"});
    EXPECT_EQ(CmdLineSwitchIndex("ärger", "-/", true), 1);
    EXPECT_EQ(CmdLineSwitchIndex("ärger", "-/", false), -1);
    // The locale belongs to the process: left in place, it would reach later tests. The checks
    // above don't end the test on failure, so this line still runs.
    std::setlocale(LC_CTYPE, "C");
#endif
}

struct NumberCase {
    const char* text;
    std::int32_t value;
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << "'" << c.text << "'"; }

class StrToIntTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(StrToIntTest, ConvertsTheWholeText) { EXPECT_EQ(StrToInt(GetParam().text), GetParam().value); }

// $258 is 2*256 + 5*16 + 8 = 600. Hexadecimal fills all 32 bits, so $FFFFFFFF gives -1, while
// decimal stops at 2147483647. Leading zeros don't count towards the eight digits.
INSTANTIATE_TEST_SUITE_P(Valid, StrToIntTest,
                         ::testing::Values(NumberCase{"600", 600}, NumberCase{"  600", 600}, NumberCase{"+600", 600},
                                           NumberCase{"-600", -600}, NumberCase{"0", 0}, NumberCase{"007", 7},
                                           NumberCase{"2147483647", 2147483647},
                                           NumberCase{"-2147483648", INT32_MIN}, NumberCase{"$258", 600},
                                           NumberCase{"0x258", 600}, NumberCase{"0X258", 600},
                                           NumberCase{"x258", 600}, NumberCase{"X258", 600},
                                           NumberCase{"$fF", 255}, NumberCase{"$7FFFFFFF", 2147483647},
                                           NumberCase{"$FFFFFFFF", -1}, NumberCase{"$80000000", INT32_MIN},
                                           NumberCase{"$000000000258", 600}, NumberCase{" $10", 16}));

TEST(StrToIntErrorTest, RefusesEverythingElseNamingTheText) {
    for (const char* text : {"", " ", "abc", "600 ", "6 00", "2147483648", "-2147483649", "99999999999", "+", "-",
                             "$", "0x", "$123456789", "$G", "-$10", "+0x10", "\t600", "6e2", "1.0", "0x1 "}) {
        // The try sits inside the loop, so one wrongly accepted text doesn't keep the rest from
        // being tested.
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& error) {
            // The message quotes the text untrimmed: "600 " keeps its trailing space.
            EXPECT_EQ(std::string(error.what()), "'" + std::string(text) + "' ist kein gültiger Integerwert");
        }
    }
}

}  // namespace
