// The operator's lines about refused connections: the first at once, then
// at most one a minute, each with the count since the line before.

#include <gtest/gtest.h>

#include <chrono>

#include "reception/RefusedConnections.h"

namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

TEST(RefusedConnections, AtMostOneLineAMinuteWithTheCountSinceTheLast) {
    RefusedConnections refused(1024);
    const Time start{1h};
    EXPECT_EQ(refused.DueLine(start), std::nullopt) << "nothing refused, nothing to tell";
    refused.Count();
    refused.Count();
    EXPECT_EQ(refused.DueLine(start), refused.Line(2));
    refused.Count();
    EXPECT_EQ(refused.DueLine(start + 59s), std::nullopt) << "within the minute";
    refused.Count();
    EXPECT_EQ(refused.DueLine(start + 60s), refused.Line(2));
    EXPECT_EQ(refused.DueLine(start + 200s), std::nullopt) << "none since the last line";
    refused.Count();
    EXPECT_EQ(refused.DueLine(start + 201s), refused.Line(1)) << "a minute has passed: told at once";
    EXPECT_EQ(refused.Line(30),
              "  >>TCP-Verbindungen abgewiesen: 30 seit der letzten Meldung (schon 1024 offen oder kein Thread "
              "verfügbar)");
}

}  // namespace
