// The operator's lines about refused connections: the first at once, then
// at most one a minute, each with the count since the line before and the
// causes that occurred since.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "reception/RefusalNotice.h"

namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;
using Cause = RefusedConnections::Cause;

TEST(RefusedConnections, AtMostOneLineAMinuteWithTheCountSinceTheLast) {
    RefusedConnections refused(1024);
    const Time start{1h};
    EXPECT_EQ(refused.DueLine(start), std::nullopt) << "nothing refused, nothing to tell";
    refused.Count(Cause::Cap);
    refused.Count(Cause::Cap);
    EXPECT_EQ(refused.DueLine(start), refused.Line(2, {Cause::Cap}));
    refused.Count(Cause::Cap);
    EXPECT_EQ(refused.DueLine(start + 59s), std::nullopt) << "within the minute";
    refused.Count(Cause::Cap);
    EXPECT_EQ(refused.DueLine(start + 60s), refused.Line(2, {Cause::Cap}));
    EXPECT_EQ(refused.DueLine(start + 200s), std::nullopt) << "none since the last line";
    refused.Count(Cause::Cap);
    EXPECT_EQ(refused.DueLine(start + 201s), refused.Line(1, {Cause::Cap})) << "a minute has passed: told at once";
    EXPECT_EQ(refused.Line(30, {Cause::Cap}),
              "  >>TCP-Verbindungen abgewiesen: 30 seit der letzten Meldung (schon 1024 offen oder kein Thread "
              "verfügbar)");
}

// The parenthesis names what happened since the last line; the cap and the
// thread limit alone keep the line operators have always read.
struct CausesCase {
    std::vector<Cause> counted;
    const char* parenthesis;
};

TEST(RefusedConnections, TheLineNamesTheCausesSinceTheLast) {
    const CausesCase cases[] = {
        {{Cause::Cap}, "schon 2048 offen oder kein Thread verfügbar"},
        {{Cause::NoThread, Cause::NoThread}, "schon 2048 offen oder kein Thread verfügbar"},
        {{Cause::NoThread, Cause::Cap}, "schon 2048 offen oder kein Thread verfügbar"},
        {{Cause::NoDescriptor}, "keine Deskriptoren frei"},
        {{Cause::LineBudget, Cause::LineBudget}, "Speicher für Zeilen erschöpft"},
        {{Cause::NoMemory}, "kein Speicher frei"},
        {{Cause::LineBudget, Cause::Cap, Cause::NoDescriptor}, "schon 2048 offen oder keine Deskriptoren frei oder "
                                                              "Speicher für Zeilen erschöpft"},
        {{Cause::NoThread, Cause::NoMemory}, "kein Thread verfügbar oder kein Speicher frei"},
    };
    for (const CausesCase& c : cases) {
        RefusedConnections refused(2048);
        for (Cause cause : c.counted) refused.Count(cause);
        const std::string expected = "  >>TCP-Verbindungen abgewiesen: " + std::to_string(c.counted.size()) +
                                     " seit der letzten Meldung (" + c.parenthesis + ")";
        EXPECT_EQ(refused.DueLine(Time{1h}), expected);
    }
}

TEST(RefusedConnections, CausesToldOnceAreNotNamedAgain) {
    RefusedConnections refused(2048);
    const Time start{1h};
    refused.Count(Cause::NoDescriptor);
    refused.Count(Cause::LineBudget);
    EXPECT_EQ(refused.DueLine(start), refused.Line(2, {Cause::NoDescriptor, Cause::LineBudget}));
    refused.Count(Cause::Cap);
    EXPECT_EQ(refused.DueLine(start + 60s),
              "  >>TCP-Verbindungen abgewiesen: 1 seit der letzten Meldung (schon 2048 offen oder kein Thread "
              "verfügbar)");
}

}  // namespace
