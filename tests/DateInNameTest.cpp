// Which explanation the operator gets when the date makes a dated name
// unusable: each situation names what is in force, what is missing, and a
// way out that works there.

#include <gtest/gtest.h>

#include <string>

#include "logfile/DateInName.h"

namespace {

struct CauseCase {
    const char* name;
    const char* baseName;
    const char* dateText;
    platform::DateLocale locale;
    const char* part;  // a part the line must hold; empty: no line at all
};
void PrintTo(const CauseCase& value, std::ostream* out) { *out << value.name; }

class DateInNameTest : public ::testing::TestWithParam<CauseCase> {};

TEST_P(DateInNameTest, NamesWhatIsInForceAndTheWayOut) {
    const CauseCase& given = GetParam();
    std::string line = DateInNameCause(given.baseName, given.dateText, given.locale);
    if (std::string(given.part).empty()) {
        EXPECT_EQ(line, "");
        return;
    }
    EXPECT_TRUE(line.starts_with("Das Datum im Namen der Protokolldatei (\"" + std::string(given.dateText) + "\")"))
        << line;
    EXPECT_NE(line.find(given.part), std::string::npos) << line;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "one line";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DateInNameTest,
    ::testing::Values(
        CauseCase{"NoStar", "./sys.log", "12/15/26", {"C", "", "", false}, ""},
        CauseCase{"DottedDate", "./sys*", "15.12.2026", {"de_DE.UTF-8", "de_DE.UTF-8", "LC_TIME", false}, ""},
        CauseCase{"MissingUtf8",
                  "./sys*",
                  "12/15/26",
                  {"C", "de_DE.utf8", "LANG", true},
                  "weil de_DE.utf8 (LANG) nicht installiert ist. Installieren: apt-get install -y locales && "
                  "sed -i 's/^# *\\(de_DE.UTF-8 UTF-8\\)/\\1/' /etc/locale.gen && locale-gen"},
        // Without a codeset the line in /etc/locale.gen cannot be told from the name.
        CauseCase{"MissingWithoutCodeset",
                  "./sys*",
                  "12/15/26",
                  {"C", "de_AT", "LC_TIME", true},
                  "Installieren: apt-get install -y locales && dpkg-reconfigure locales"},
        CauseCase{"NothingAsked",
                  "/var/log/x/sys*",
                  "12/15/26",
                  {"C", "", "", false},
                  "da weder LC_ALL noch LC_TIME noch LANG eines nennen. Ein Gebietsschema mit Punkten im Datum "
                  "wählen, etwa LC_TIME=de_DE.UTF-8"},
        CauseCase{"InstalledWithSlashes",
                  "./sys*",
                  "12/15/2026",
                  {"en_US.UTF-8", "en_US.UTF-8", "LC_TIME", false},
                  "es gilt das Gebietsschema en_US.UTF-8 (LC_TIME). Ein Gebietsschema mit Punkten"},
        // LC_ALL outranks LC_TIME: the way out must name it.
        CauseCase{"AskedByLcAll", "./sys*", "12/15/26", {"C", "C", "LC_ALL", false}, "etwa LC_ALL=de_DE.UTF-8"},
        CauseCase{"RegionalSettings",
                  "c:\\log\\sys*",
                  "12/15/2026",
                  {"en-US", "", "", false},
                  "es gilt das kurze Datumsformat der Regionseinstellungen (en-US). Dort ein Format"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
