/*
 * Checks which records EventHistory keeps once it is full, and how its reads treat the limit and
 * numbers outside the kept range.
 */
#include <gtest/gtest.h>

#include "meter/events/event_history.h"
#include "meter/events/event_makers.h"

using namespace tessaly::meter::events;

namespace {

std::vector<uint64_t> Numbers(const std::vector<EventRecord>& records) {
    std::vector<uint64_t> out;
    for (const EventRecord& r : records)
        out.push_back(r.number);
    return out;
}

} // namespace

TEST(EventHistory, KeepsTheNewestAndAnswersSinceWithLimit) {
    EventHistory history(5);
    EXPECT_TRUE(history.Since(0, 10).empty());
    EXPECT_EQ(history.FirstNumber(), 1u);
    // Eight events into five places: 1 to 3 are dropped, 4 to 8 stay. Event n carries the time 999
    // + n, so number 7 has 1006 below.
    for (int i = 0; i < 8; ++i)
        history.Add(RelaySwitchedEvent(1, i % 2 == 0), 1000 + i);

    EXPECT_EQ(history.Size(), 5u);
    EXPECT_EQ(history.LastNumber(), 8u);
    EXPECT_EQ(history.FirstNumber(), 4u);
    EXPECT_EQ(Numbers(history.Since(0, 100)), (std::vector<uint64_t>{4, 5, 6, 7, 8}));
    EXPECT_EQ(Numbers(history.Since(5, 2)), (std::vector<uint64_t>{6, 7}));
    EXPECT_EQ(Numbers(history.Since(7, 100)), (std::vector<uint64_t>{8}));
    // Asking since the last number, or far beyond it, gives nothing rather than an error.
    EXPECT_TRUE(history.Since(8, 100).empty());
    EXPECT_TRUE(history.Since(1u << 30, 100).empty());
    EXPECT_TRUE(history.Since(0, 0).empty());
    EXPECT_EQ(Numbers(history.NewestFirst(3)), (std::vector<uint64_t>{8, 7, 6}));
    EXPECT_EQ(history.Since(6, 1).front().timeMs, 1006);
}

TEST(EventHistory, HoldsTenThousandByDefault) {
    EventHistory history;
    for (int i = 0; i < 10050; ++i)
        history.Add(ExitEvent(), i);
    EXPECT_EQ(history.Size(), 10000u);
    // 10050 added less 10000 kept leaves 50 dropped, so 51 is the oldest.
    EXPECT_EQ(history.FirstNumber(), 51u);
    EXPECT_EQ(history.Since(0, 20000).size(), 10000u);
}
