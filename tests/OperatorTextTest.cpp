#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "console/OperatorText.h"

namespace {

// Latin-1 as the legacy code page: byte 0xFC is "ü", as in Windows-1252.
platform::UpperHalf LatinOne() {
    platform::UpperHalf table{};
    for (std::size_t index = 0; index < table.size(); ++index) table[index] = static_cast<char16_t>(0x80 + index);
    return table;
}

struct TextCase {
    const char* name;
    std::string text;
    std::u16string characters;
};
void PrintTo(const TextCase& value, std::ostream* out) { *out << value.name; }

class OperatorTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(OperatorTextTest, ReadsUtf8AndTheLegacyCodePageSideBySide) {
    EXPECT_EQ(console::OperatorTextCharacters(GetParam().text, LatinOne()), GetParam().characters);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OperatorTextTest,
    ::testing::Values(
        TextCase{"Ascii", "Dateizugriff verweigert.\r\n", u"Dateizugriff verweigert.\r\n"},
        // the program's own words
        TextCase{"OwnWordsInUtf8", "Ung\xc3\xbcltiger Dateiname.", u"Ung\u00fcltiger Dateiname."},
        // an argument in the legacy code page inside the program's words
        TextCase{"LegacyArgumentInUtf8Words", "'\xe4\x62\x63' ist kein g\xc3\xbcltiger Integerwert.",
                 u"'\u00e4bc' ist kein g\u00fcltiger Integerwert."},
        TextCase{"LegacyPath", "C:\\J\xfcrgen\\q.exe", u"C:\\J\u00fcrgen\\q.exe"},
        TextCase{"ThreeBytes", "\xe2\x82\xac", u"\u20ac"},
        TextCase{"FourBytesBecomeASurrogatePair", "\xf0\x9f\x98\x80", u"\U0001F600"},
        // what is no valid UTF-8 is read byte by byte
        TextCase{"LeadAtTheEnd", "x\xc3", u"x\u00c3"},
        TextCase{"LeadWithoutContinuation", "\xc3x", u"\u00c3x"},
        TextCase{"Overlong", "\xc0\xaf", u"\u00c0\u00af"},
        TextCase{"OverlongThreeBytes", "\xe0\x80\xaf", u"\u00e0\u0080\u00af"},
        TextCase{"Surrogate", "\xed\xa0\x80", u"\u00ed\u00a0\u0080"},
        TextCase{"BeyondUnicode", "\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},
        TextCase{"LoneContinuation", "\xbc", u"\u00bc"},
        TextCase{"Empty", "", u""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
