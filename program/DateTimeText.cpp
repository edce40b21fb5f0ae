#include "program/DateTimeText.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using platform::RegionalFormats;
using platform::Text;

namespace {

// Swapped as a whole: a text loads the pointer once, so a swap on another
// thread never shows it half-changed, and it takes no lock. Installed
// formats stay alive for the process, since a text may still be written
// from them; new ones come only at start-up and with new regional settings.
std::atomic<const RegionalFormats*> current{nullptr};

// Guards Installed() and makes installs one at a time.
std::mutex installLock;
// Never destroyed: a thread may still write a text while the process ends.
std::vector<std::unique_ptr<const RegionalFormats>>& Installed() {
    static auto* installed = new std::vector<std::unique_ptr<const RegionalFormats>>;
    return *installed;
}

const RegionalFormats& Current() {
    const RegionalFormats* formats = current.load(std::memory_order_acquire);
    if (formats != nullptr) return *formats;
    // Before anything is installed: the C locale's formats.
    static const RegionalFormats* initial = new RegionalFormats(platform::StrftimeFormats("%m/%d/%y", "%H:%M:%S"));
    return *initial;
}

// Guards testClock. testClockSet lets the real clock skip the lock.
std::mutex testClockLock;
std::function<platform::LocalDateTime()> testClock;
std::atomic<bool> testClockSet{false};

void InstallFormats(RegionalFormats loaded) {
    auto installed = std::make_unique<const RegionalFormats>(std::move(loaded));
    std::lock_guard<std::mutex> guard(installLock);
    current.store(installed.get(), std::memory_order_release);
    Installed().push_back(std::move(installed));
}

// The last text of each kind this thread wrote: lines within one second
// share their stamp and file date, and take them from here instead of the
// formatter. Installed formats are never freed, so their address names
// them. Nothing in it needs destroying: the Windows runtime may run a
// thread_local's destructor after the thread's storage has gone.
struct Written {
    const RegionalFormats* formats = nullptr;
    platform::LocalDateTime moment;
    std::size_t length = 0;
    char text[64];
};

void AppendWritten(std::string& out, Text which, const platform::LocalDateTime& moment) {
    thread_local Written written[3];
    const RegionalFormats& formats = Current();
    Written& last = written[static_cast<int>(which)];
    if (last.formats == &formats && last.moment == moment) {
        out.append(last.text, last.length);
        return;
    }
    std::size_t from = out.size();
    platform::AppendText(out, formats, which, moment);
    last.length = out.size() - from;
    // A text too long to keep is written anew each time.
    last.formats = last.length <= sizeof last.text ? &formats : nullptr;
    out.copy(last.text, std::min(last.length, sizeof last.text), from);
    last.moment = moment;
}

std::string TextOf(Text which, const platform::LocalDateTime& moment) {
    std::string text;
    AppendWritten(text, which, moment);
    return text;
}

}  // namespace

platform::LocalDateTime Now() {
    if (testClockSet.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(testClockLock);
        if (testClock) return testClock();
    }
    return platform::ReadClock();
}

void LoadRegionalSettings() { InstallFormats(platform::ReadRegionalFormats()); }
void WatchRegionalSettings() { platform::OnRegionalSettingsChange(LoadRegionalSettings); }

void SetFormatsForTesting(const std::string& dateFormat, const std::string& timeFormat) {
    InstallFormats(platform::StrftimeFormats(dateFormat, timeFormat));
}

void SetClockForTesting(std::function<platform::LocalDateTime()> clock) {
    std::lock_guard<std::mutex> guard(testClockLock);
    testClockSet.store(static_cast<bool>(clock), std::memory_order_release);
    testClock = std::move(clock);
}

const void* FormatsInForce() { return &Current(); }

void AppendDateText(std::string& out, const platform::LocalDateTime& moment) { AppendWritten(out, Text::Date, moment); }
void AppendTimeText(std::string& out, const platform::LocalDateTime& moment) { AppendWritten(out, Text::Time, moment); }

void AppendFileNameDateText(std::string& out, const platform::LocalDateTime& moment) {
    AppendWritten(out, Text::FileNameDate, moment);
}

std::string DateText(const platform::LocalDateTime& moment) { return TextOf(Text::Date, moment); }
std::string TimeText(const platform::LocalDateTime& moment) { return TextOf(Text::Time, moment); }

