// The reconnect pause and the failure lines, driven with a clock and a seed of the test's own.
#include "mainframe/SubscriberBackoff.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

namespace {

ReconnectBackoff::Params Params(int first, int cap = 30000) {
    ReconnectBackoff::Params p;
    p.firstSpreadMs = first;
    p.capMs = cap;
    return p;
}

TEST(ReconnectBackoff, PauseIsTheMinimumPlusASpreadThatDoublesUpToTheCap) {
    ReconnectBackoff b(Params(2000), 7);
    const int spreads[] = {2000, 4000, 8000, 16000, 30000, 30000, 30000};
    std::int64_t now = 0;
    for (int spread : spreads) {
        EXPECT_EQ(b.SpreadMs(), spread);
        const int pause = b.NextPauseMs(now);
        EXPECT_GE(pause, 1000);
        EXPECT_LE(pause, 1000 + spread);
        now += pause;
    }
}

TEST(ReconnectBackoff, SpreadStartsOverOnlyAfterAConnectionHeldAMinute) {
    ReconnectBackoff b(Params(1000), 1);
    b.NextPauseMs(0);
    b.NextPauseMs(5000);
    ASSERT_EQ(b.SpreadMs(), 4000);
    // Connected, then closed again 59 s later: still a failure in a row.
    b.Connected(10000);
    b.NextPauseMs(10000 + 59999);
    EXPECT_EQ(b.SpreadMs(), 8000);
    // Held 60 s: the next pause is drawn from the first spread again.
    b.Connected(100000);
    b.NextPauseMs(160000);
    EXPECT_EQ(b.SpreadMs(), 2000) << "the failure that ended the held connection is the first of a new row";
    EXPECT_EQ(b.FailuresInARow(), 1);
}

TEST(ReconnectBackoff, NoSpreadIsTheFixedPause) {
    ReconnectBackoff b(Params(0), 3);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(b.NextPauseMs(i * 1000), 1000);
}

// Many clients losing the broker at one moment: their first attempts fall evenly over the
// spread (no slot of 100 ms gets much more than its share), and the same seed gives the same
// pauses.
TEST(ReconnectBackoff, FirstAttemptsOfAFleetAreSpreadEvenly) {
    constexpr int kClients = 20000, kSpread = 10000, kSlot = 100;
    std::vector<int> slots(kSpread / kSlot + 1, 0);
    std::vector<int> pauses;
    for (int i = 0; i < kClients; ++i) {
        ReconnectBackoff b(Params(kSpread), 1000 + i);
        const int pause = b.NextPauseMs(0);
        pauses.push_back(pause);
        ++slots[(pause - 1000) / kSlot];
    }
    const int share = kClients * kSlot / kSpread;   // 200 a slot
    const int peak = *std::max_element(slots.begin(), slots.end() - 1);
    const int low = *std::min_element(slots.begin(), slots.end() - 1);
    std::printf("[figure] %d clients over %d ms: slot of %d ms between %d and %d (share %d)\n", kClients, kSpread,
                kSlot, low, peak, share);
    EXPECT_LT(peak, share * 3 / 2);
    EXPECT_GT(low, share / 2);
    ReconnectBackoff again(Params(kSpread), 1000);
    EXPECT_EQ(again.NextPauseMs(0), pauses[0]);
}

TEST(AttemptLog, FirstOfEachKindAtOnceRepeatsCountedAndSummed) {
    AttemptLog log(60000);
    EXPECT_EQ(log.Failure("refused", 0), "refused");
    EXPECT_EQ(log.Failure("refused", 1000), "");
    EXPECT_EQ(log.Failure("timed out", 2000), "timed out");
    EXPECT_EQ(log.Failure("refused", 3000), "");
    EXPECT_TRUE(log.Due(59999).empty());
    const std::vector<std::string> due = log.Due(60000);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0], "refused (2 more times, 3 in all)");
    EXPECT_TRUE(log.Due(130000).empty()) << "nothing repeated since";
    log.Failure("timed out", 130500);
    EXPECT_EQ(log.Connected(), "connected after 5 failed attempts: 3 x refused; 2 x timed out");
    // After a connection every kind is new again, and a clean connection says nothing.
    EXPECT_EQ(log.Connected(), "");
    EXPECT_EQ(log.Failure("refused", 200000), "refused");
}

}  // namespace
