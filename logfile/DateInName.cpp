/*
 * Explains, in German, why the date put into a log file's name contains a path delimiter, and how
 * to choose another date format. An empty result means there is nothing to explain. The cause is
 * picked from the locale's state, and the advice for a missing or unsuitable locale ends in an
 * install command built from its name.
 */
#include "logfile/DateInName.h"

#include <algorithm>

#include "program/DateTimeText.h"
#include "platform/Files.h"

namespace {

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
    if (text.size() < end.size()) return false;
    // Setting bit 0x20 folds ASCII capitals to small letters; digits, "." and "-" have it set
    // already.
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) { return (a | 0x20) == (b | 0x20); });
}

// Debian's way to a locale: its line in /etc/locale.gen, then locale-gen.
// Only UTF-8 names have a line that follows from the name alone.
std::string HowToInstall(std::string_view name) {
    for (std::string_view codeset : {".UTF-8", ".utf8"}) {
        // A name that is nothing but the codeset has no locale part to put in the line, so it gets
        // the general command.
        if (EndsWithIgnoringCase(name, codeset) && name.size() > codeset.size()) {
            // "de_DE.utf8" becomes "de_DE.UTF-8 UTF-8", the spelling locale.gen uses; sed then
            // uncomments that line.
            std::string line = std::string(name.substr(0, name.size() - codeset.size())) + ".UTF-8 UTF-8";
            return "apt-get install -y locales && sed -i 's/^# *\\(" + line + "\\)/\\1/' /etc/locale.gen && locale-gen";
        }
    }
    return "apt-get install -y locales && dpkg-reconfigure locales";
}

}  // namespace

std::string DateInNameCause(std::string_view baseName, std::string_view dateText, const platform::DateLocale& locale) {
    // Without a "*" the date text is not looked at.
    if (baseName.find('*') == std::string_view::npos) return {};
    // Windows takes a "/" in a name for a "\", though its own date formats hold none.
    auto delimiter = std::find_if(dateText.begin(), dateText.end(),
                                  [](char c) { return c == '/' || platform::IsPathDelimiter(c); });
    if (delimiter == dateText.end()) return {};
    std::string line = "Das Datum im Namen der Protokolldatei (\"" + std::string(dateText) + "\") enthält \"" +
                       std::string(1, *delimiter) + "\" und damit Verzeichnisse, die nicht angelegt werden: ";
    // Tested first, because here the locale asked for is not the one in force, and the later
    // branches would not name it.
    if (locale.askedMissing) {
        return line + "es gilt das Gebietsschema C, weil " + locale.asked + " (" + locale.askedBy +
               ") nicht installiert ist. Installieren: " + HowToInstall(locale.asked);
    }
    if (locale.askedBy.empty() && locale.inForce != "C") {
        return line + "es gilt das kurze Datumsformat der Regionseinstellungen (" + locale.inForce +
               "). Dort ein Format mit Punkten oder Strichen wählen.";
    }
    if (locale.askedBy.empty()) {
        line += "es gilt das Gebietsschema C, da weder LC_ALL noch LC_TIME noch LANG eines nennen.";
    } else {
        line += "es gilt das Gebietsschema " + locale.inForce + " (" + locale.askedBy + ").";
    }
    // LC_ALL overrides LC_TIME, so advising LC_TIME would have no effect while LC_ALL is set;
    // LC_TIME in turn overrides LANG.
    const std::string variable = locale.askedBy == "LC_ALL" ? "LC_ALL" : "LC_TIME";
    return line + " Ein Gebietsschema mit Punkten im Datum wählen, etwa " + variable +
           "=de_DE.UTF-8 (locale -a zeigt die installierten; installieren: " + HowToInstall("de_DE.UTF-8") + ")";
}

std::string DateInNameCauseNow(std::string_view baseName) {
    std::string dateText;
    AppendFileNameDateText(dateText, Now());
    return DateInNameCause(baseName, dateText, platform::QueryDateLocale());
}
