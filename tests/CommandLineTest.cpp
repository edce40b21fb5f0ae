#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/CommandLineSplit.h"
#include "program/CommandLine.h"

namespace {

struct SplitCase {
    const char* commandLine;
    std::vector<std::string> arguments;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.commandLine; }

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsByTheWindowsRules) {
    EXPECT_EQ(platform::SplitCommandLine(GetParam().commandLine), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"", {}}, SplitCase{"prog", {}}, SplitCase{"prog -p 600", {"-p", "600"}},
        // control characters 1 to 32 separate, any number of them
        SplitCase{"prog\t-p\x01\x1f  600 \n", {"-p", "600"}},
        // quotes keep blanks and vanish; quoted and plain stretches join
        SplitCase{"prog -f \"c:\\my logs\\sys*.log\"", {"-f", "c:\\my logs\\sys*.log"}},
        SplitCase{"prog a\"b c\"d e", {"ab cd", "e"}},
        // without quotes a name with a blank falls apart
        SplitCase{"prog -f c:\\my logs\\x.log", {"-f", "c:\\my", "logs\\x.log"}},
        // two quotes and nothing else are skipped like separators
        SplitCase{"prog -p \"\" 600", {"-p", "600"}}, SplitCase{"prog \"\"\"\" x", {"x"}},
        SplitCase{"prog \"\"x", {"x"}},
        // a lone quote at the end gives an empty argument, which ends the count
        SplitCase{"prog a \"", {"a"}},
        // an unclosed quote takes the rest of the line
        SplitCase{"prog \"a b", {"a b"}},
        // the program's own name may be quoted and hold blanks
        SplitCase{"\"C:\\Program Files\\q.exe\" -i", {"-i"}},
        // a backslash is an ordinary character, also before a quote
        SplitCase{"prog a\\\"b c\"", {"a\\b c"}},
        // bytes above 127 belong to the argument
        SplitCase{"prog \xe4\xf6\xfc", {"\xe4\xf6\xfc"}}));

TEST(ParamStrTest, NumbersArgumentsFromTheProgramFileAndIsEmptyBeyond) {
    SetCommandLine("/opt/q/qdsyslog32", {"-p", "600"});
    EXPECT_EQ(ParamCount(), 2);
    EXPECT_EQ(ParamStr(0), "/opt/q/qdsyslog32");
    EXPECT_EQ(ParamStr(2), "600");
    EXPECT_EQ(ParamStr(3), "");
    EXPECT_EQ(ParamStr(-1), "");
}

}  // namespace
