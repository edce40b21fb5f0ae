// Checks a console capture or protocol file(s) against what syslog_load sent.
//
//   sequence_check --lines L --size S [--connections C] [--allow-loss]
//                  [--max-missing N] [--allow-reorder] [-v] FILE... ("-" = stdin)
//
// Only lines beginning "<<" count: header, trailer and banner lines are
// passed over. For each of them the text after ">> |" must be a load text
// of exactly S bytes (LoadText.h). Reported, as one line of key=value pairs:
//   expected   L, the sender's count
//   received   lines beginning "<<"
//   missing    expected messages never seen intact
//   duplicated intact messages seen more than once
//   reordered  intact messages that came after a later one of the same TCP
//              connection (same connection number and same source port; a
//              reconnect may legitimately overtake the older connection)
//   mangled    texts not of the exact form, size or range; `truncated`
//              counts those among them that are a cut-short load text
//   other      lines not beginning "<<"
// Exit code 0 when all is well, 1 when not, 2 on bad usage or unreadable input.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/tools/LoadText.h"

namespace {

[[noreturn]] void Usage(const std::string& problem) {
    std::fprintf(stderr,
                 "sequence_check: %s\n"
                 "usage: sequence_check --lines L --size S [--connections C] [--allow-loss]\n"
                 "                      [--max-missing N] [--allow-reorder] [-v] FILE...\n"
                 "  L and C are the counts given to syslog_load (for udp: --lines = --count).\n"
                 "  --allow-loss    missing and cut-short messages do not fail the check\n"
                 "  --max-missing N up to N missing messages do not fail the check\n"
                 "  --allow-reorder reordering does not fail the check\n"
                 "  -v              show where the faults are\n",
                 problem.c_str());
    std::exit(2);
}

constexpr std::size_t kConnectionAt = loadtext::kLead.size();
constexpr std::size_t kSequenceAt = kConnectionAt + loadtext::kConnectionDigits + 2;
constexpr std::size_t kShownExamples = 5;

enum class TextKind { Intact, Truncated, Mangled };

struct Parsed {
    TextKind kind = TextKind::Mangled;
    std::uint32_t connection = 0;
    std::uint64_t sequence = 0;
};

bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t DigitsValue(std::string_view digits) {
    std::uint64_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

class Checker {
public:
    Checker(std::uint64_t lines, std::uint32_t connections, std::size_t size)
        : size_(size), padding_(size - loadtext::kPrefixSize, 'x'), connections_(connections) {
        for (std::uint32_t c = 0; c < connections; ++c) {
            Connection& connection = connections_[c];
            connection.expected = loadtext::MessagesForConnection(lines, connections, c);
            connection.seen.assign((connection.expected + 63) / 64, 0);
        }
    }

    // Reads a whole file in large blocks; a line split across two blocks is
    // carried over. Returns false when the file cannot be read.
    bool ReadFile(const std::string& name) {
        std::FILE* file = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
        if (file == nullptr) return false;
        constexpr std::size_t kBlock = 4 << 20;
        std::vector<char> buffer(kBlock);
        std::size_t kept = 0;
        for (;;) {
            if (kept == buffer.size()) buffer.resize(buffer.size() * 2);  // a giant line
            std::size_t got = std::fread(buffer.data() + kept, 1, buffer.size() - kept, file);
            if (got == 0) break;
            const char* begin = buffer.data();
            const char* end = begin + kept + got;
            for (;;) {
                const char* newline =
                    static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
                if (newline == nullptr) break;
                Line(std::string_view(begin, static_cast<std::size_t>(newline - begin)));
                begin = newline + 1;
            }
            kept = static_cast<std::size_t>(end - begin);
            std::memmove(buffer.data(), begin, kept);
        }
        bool failed = std::ferror(file) != 0;
        if (kept > 0) Line(std::string_view(buffer.data(), kept));  // no final line end
        if (file != stdin) std::fclose(file);
        return !failed;
    }

    // Prints the report; true when the run counts as good.
    bool Report(bool allowLoss, std::uint64_t maxMissing, bool allowReorder, bool verbose) const {
        std::uint64_t expected = 0, missing = 0;
        for (const Connection& connection : connections_) {
            expected += connection.expected;
            missing += connection.expected - connection.intact;
        }
        bool good = duplicated_ == 0 && (mangled_ == 0 || (allowLoss && mangled_ == truncated_)) &&
                    (allowLoss || missing <= maxMissing) && (allowReorder || reordered_ == 0);
        if (verbose) ShowFaults();
        std::printf("expected=%llu received=%llu missing=%llu duplicated=%llu reordered=%llu "
                    "mangled=%llu truncated=%llu other=%llu result=%s\n",
                    Count(expected), Count(received_), Count(missing), Count(duplicated_),
                    Count(reordered_), Count(mangled_), Count(truncated_), Count(other_),
                    good ? "ok" : "FAILED");
        return good;
    }

private:
    // Highest sequence so far on one TCP connection (one source port) of a
    // stream.
    struct Leg {
        std::uint32_t port = 0;
        std::uint64_t nextAbove = 0;  // highest sequence seen + 1
    };
    struct Connection {
        std::uint64_t expected = 0;
        std::uint64_t intact = 0;
        std::vector<std::uint64_t> seen;  // one bit per sequence number
        std::vector<Leg> legs;
        std::size_t lastLeg = 0;
    };

    static unsigned long long Count(std::uint64_t value) { return value; }

    void Line(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 2 || line[0] != '<' || line[1] != '<') {
            ++other_;
            return;
        }
        ++received_;
        std::size_t marker = line.find(">> |", 2);
        if (marker == std::string_view::npos) {
            NoteMangled(line, false);
            return;
        }
        std::string_view sender = line.substr(2, marker - 2);
        std::string_view text = line.substr(marker + 4);
        Parsed parsed = ParseText(text);
        if (parsed.kind != TextKind::Intact) {
            NoteMangled(line, parsed.kind == TextKind::Truncated);
            return;
        }
        Connection& connection = connections_[parsed.connection];
        std::uint64_t& word = connection.seen[parsed.sequence / 64];
        const std::uint64_t bit = std::uint64_t{1} << (parsed.sequence % 64);
        if (word & bit) {
            ++duplicated_;
            if (duplicates_.size() < kShownExamples) duplicates_.emplace_back(line);
            return;
        }
        word |= bit;
        ++connection.intact;

        Leg& leg = LegOf(connection, SenderPort(sender));
        if (parsed.sequence < leg.nextAbove) {
            ++reordered_;
            if (reorders_.size() < kShownExamples) reorders_.emplace_back(line);
        } else {
            leg.nextAbove = parsed.sequence + 1;
        }
    }

    // Checks the text byte for byte. A text shorter than the size that is
    // right as far as it goes is a cut-short one.
    Parsed ParseText(std::string_view text) const {
        Parsed parsed;
        const std::size_t length = std::min(text.size(), size_);
        if (text.size() > size_) return parsed;
        // Compare the fixed parts and the fields on the part that is there.
        auto fits = [&](std::size_t at, std::string_view expected) {
            if (at >= length) return true;
            return text.substr(at, std::min(expected.size(), length - at)) ==
                   expected.substr(0, std::min(expected.size(), length - at));
        };
        auto digitsFit = [&](std::size_t at, std::size_t count) {
            if (at >= length) return true;
            return AllDigits(text.substr(at, std::min(count, length - at)));
        };
        if (!fits(0, loadtext::kLead) || !digitsFit(kConnectionAt, loadtext::kConnectionDigits) ||
            !fits(kConnectionAt + loadtext::kConnectionDigits, " s") ||
            !digitsFit(kSequenceAt, loadtext::kSequenceDigits) ||
            !fits(kSequenceAt + loadtext::kSequenceDigits, " ") ||
            !fits(loadtext::kPrefixSize, padding_))
            return parsed;
        if (text.size() < size_) {
            parsed.kind = TextKind::Truncated;
            return parsed;
        }
        parsed.connection = static_cast<std::uint32_t>(
            DigitsValue(text.substr(kConnectionAt, loadtext::kConnectionDigits)));
        parsed.sequence = DigitsValue(text.substr(kSequenceAt, loadtext::kSequenceDigits));
        // Right form, but a stream or number that was never sent.
        if (parsed.connection >= connections_.size() ||
            parsed.sequence >= connections_[parsed.connection].expected)
            return parsed;
        parsed.kind = TextKind::Intact;
        return parsed;
    }

    // The source port from "127.0.0.1:PORT" (a date and time may follow);
    // 0 when there is none, as with peers that do not report ports.
    static std::uint32_t SenderPort(std::string_view sender) {
        std::size_t colon = sender.find(':');
        if (colon == std::string_view::npos) return 0;
        std::uint32_t port = 0;
        std::from_chars(sender.data() + colon + 1, sender.data() + sender.size(), port);
        return port;
    }

    static Leg& LegOf(Connection& connection, std::uint32_t port) {
        if (connection.lastLeg < connection.legs.size() && connection.legs[connection.lastLeg].port == port)
            return connection.legs[connection.lastLeg];
        for (std::size_t i = 0; i < connection.legs.size(); ++i) {
            if (connection.legs[i].port == port) {
                connection.lastLeg = i;
                return connection.legs[i];
            }
        }
        connection.legs.push_back(Leg{port, 0});
        connection.lastLeg = connection.legs.size() - 1;
        return connection.legs.back();
    }

    void NoteMangled(std::string_view line, bool truncated) {
        ++mangled_;
        if (truncated) ++truncated_;
        if (mangledLines_.size() < kShownExamples) mangledLines_.emplace_back(line.substr(0, 200));
    }

    void ShowFaults() const {
        std::size_t shownRanges = 0;
        for (std::size_t c = 0; c < connections_.size() && shownRanges < 20; ++c) {
            const Connection& connection = connections_[c];
            if (connection.intact == connection.expected) continue;
            std::uint64_t s = 0;
            while (s < connection.expected && shownRanges < 20) {
                if (connection.seen[s / 64] >> (s % 64) & 1) {
                    ++s;
                    continue;
                }
                std::uint64_t first = s;
                while (s < connection.expected && !(connection.seen[s / 64] >> (s % 64) & 1)) ++s;
                std::printf("missing: c%04zu s%llu..s%llu (%llu)\n", c, Count(first), Count(s - 1),
                            Count(s - first));
                ++shownRanges;
            }
        }
        for (const std::string& line : duplicates_) std::printf("duplicated: %s\n", line.c_str());
        for (const std::string& line : reorders_) std::printf("reordered: %s\n", line.c_str());
        for (const std::string& line : mangledLines_) std::printf("mangled: %s\n", line.c_str());
    }

    std::size_t size_;
    std::string padding_;
    std::vector<Connection> connections_;
    std::uint64_t received_ = 0, duplicated_ = 0, reordered_ = 0, mangled_ = 0, truncated_ = 0,
                  other_ = 0;
    std::vector<std::string> duplicates_, reorders_, mangledLines_;
};

template <typename Number>
Number ParseNumber(std::string_view name, std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        Usage("bad value for " + std::string(name) + ": " + std::string(text));
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t lines = 0, maxMissing = 0;
    std::uint32_t connections = 1;
    std::size_t size = 0;
    bool allowLoss = false, allowReorder = false, verbose = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) Usage("missing value for " + std::string(arg));
            return argv[++i];
        };
        if (arg == "--lines" || arg == "--count") lines = ParseNumber<std::uint64_t>(arg, value());
        else if (arg == "--size") size = ParseNumber<std::size_t>(arg, value());
        else if (arg == "--connections") connections = ParseNumber<std::uint32_t>(arg, value());
        else if (arg == "--max-missing") maxMissing = ParseNumber<std::uint64_t>(arg, value());
        else if (arg == "--allow-loss") allowLoss = true;
        else if (arg == "--allow-reorder") allowReorder = true;
        else if (arg == "-v") verbose = true;
        else if (arg.size() > 1 && arg[0] == '-') Usage("unknown option " + std::string(arg));
        else files.emplace_back(arg);
    }
    if (lines == 0) Usage("--lines is required");
    if (size < loadtext::kPrefixSize) Usage("--size must be at least " + std::to_string(loadtext::kPrefixSize));
    if (connections < 1 || connections > loadtext::kMaxConnections) Usage("--connections out of range");
    if (files.empty()) Usage("no input file");

    Checker checker(lines, connections, size);
    for (const std::string& file : files) {
        if (!checker.ReadFile(file)) {
            std::fprintf(stderr, "sequence_check: cannot read %s\n", file.c_str());
            return 2;
        }
    }
    return checker.Report(allowLoss, maxMissing, allowReorder, verbose) ? 0 : 1;
}
