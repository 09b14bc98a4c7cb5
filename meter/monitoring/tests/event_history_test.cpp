// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "meter/monitoring/event_history.h"
#include "meter/monitoring/event_makers.h"

using namespace tessaly::meter::events;

namespace {

// Reduces records to their numbers, in the order given, so that one comparison checks content,
// order and gaps.
std::vector<uint64_t> Numbers(const std::vector<EventRecord>& records) {
    std::vector<uint64_t> out;
    for (const EventRecord& r : records)
        out.push_back(r.number);
    return out;
}

} // namespace

// Since(n, limit) gives events with numbers above n, oldest first, and the limit cuts off the
// newer end: Since(5, 2) gives 6 and 7, not 7 and 8.
TEST(EventHistory, KeepsTheNewestAndAnswersSinceWithLimit) {
    EventHistory history(5);
    EXPECT_TRUE(history.Since(0, 10).empty());
    // With nothing stored, the first number is the one the next event will get.
    EXPECT_EQ(history.FirstNumber(), 1u);
    for (int i = 0; i < 8; ++i)
        history.Add(RelaySwitchedEvent(1, i % 2 == 0), 1000 + i);

    EXPECT_EQ(history.Size(), 5u);
    EXPECT_EQ(history.LastNumber(), 8u);
    // Eight events in a history of five push out 1 to 3, and the numbers of the rest do not
    // change.
    EXPECT_EQ(history.FirstNumber(), 4u);
    EXPECT_EQ(Numbers(history.Since(0, 100)), (std::vector<uint64_t>{4, 5, 6, 7, 8}));
    EXPECT_EQ(Numbers(history.Since(5, 2)), (std::vector<uint64_t>{6, 7}));
    EXPECT_EQ(Numbers(history.Since(7, 100)), (std::vector<uint64_t>{8}));
    EXPECT_TRUE(history.Since(8, 100).empty());
    // A number far beyond the last one is no error; it gives an empty answer.
    EXPECT_TRUE(history.Since(1u << 30, 100).empty());
    EXPECT_TRUE(history.Since(0, 0).empty());
    EXPECT_EQ(Numbers(history.NewestFirst(3)), (std::vector<uint64_t>{8, 7, 6}));
    // Event 7 was added with i = 6, hence the time 1006.
    EXPECT_EQ(history.Since(6, 1).front().timeMs, 1006);
}

TEST(EventHistory, HoldsTenThousandByDefault) {
    EventHistory history;
    for (int i = 0; i < 10050; ++i)
        history.Add(ExitEvent(), i);
    EXPECT_EQ(history.Size(), 10000u);
    // 10050 events less the 10000 kept means that 1 to 50 are gone.
    EXPECT_EQ(history.FirstNumber(), 51u);
    EXPECT_EQ(history.Since(0, 20000).size(), 10000u);
}

// Events 1 and 3 are alarms and 2 is routine. When room is needed, the oldest routine event goes
// first, so the stored numbers can have gaps.
TEST(EventHistory, RoutineEventsNeverPushOutAlarms) {
    EventHistory history(5);
    history.Add(AlertStateChangedEvent("ok", "no_audio", -90, 1), 0);
    history.Add(RelaySwitchedEvent(1, true), 1);
    history.Add(SourceLostEvent("CAM"), 2);
    for (int i = 0; i < 1000; ++i)
        history.Add(StatusClientConnectedEvent("10.0.0.9:4000", 1), 3 + i);
    // The two alarm events stay; the newest routine ones fill the rest.
    EXPECT_EQ(Numbers(history.Since(0, 100)), (std::vector<uint64_t>{1, 3, 1001, 1002, 1003}));
    EXPECT_EQ(history.FirstNumber(), 1u);
    // The limit counts stored events, not numbers, so the gap from 3 to 1001 costs nothing.
    EXPECT_EQ(Numbers(history.Since(1, 2)), (std::vector<uint64_t>{3, 1001}));
    EXPECT_EQ(Numbers(history.Since(500, 100)), (std::vector<uint64_t>{1001, 1002, 1003}));
    EXPECT_EQ(Numbers(history.NewestFirst(2)), (std::vector<uint64_t>{1003, 1002}));
    // Alarms alone still make room for the newest.
    for (int i = 0; i < 10; ++i)
        history.Add(AlertStateChangedEvent("ok", "low_audio", -30, 1), 2000 + i);
    // The ten new alarms are 1004 to 1013. With only alarms left to drop, the oldest go, 1 and 3
    // among them.
    EXPECT_EQ(Numbers(history.Since(0, 100)),
              (std::vector<uint64_t>{1009, 1010, 1011, 1012, 1013}));
}

TEST(EventHistory, NumbersGoOnFromTheLastRunAndCarryThisRun) {
    EventHistory history;
    history.ContinueAfter(41);
    // Continuing after 41 makes 42 the next number, even before anything is stored.
    EXPECT_EQ(history.FirstNumber(), 42u);
    EXPECT_TRUE(history.Since(37, 10).empty());
    auto run = std::make_shared<const RunIdentity>(RunIdentity{"ab", 2, "rack"});
    // The identity is set before the first Add, and each record added later shares the same
    // object, as the pointer comparison below checks.
    history.SetIdentity(run);
    history.Add(StartEvent("0.1.0", 2), 0);
    history.ContinueAfter(99); // too late: numbers never jump once given
    const EventRecord& next = history.Add(ExitEvent(), 1);
    // The start event took 42, so this one is 43 and not 100.
    EXPECT_EQ(next.number, 43u);
    EXPECT_EQ(next.identity, run);
    // A poller that kept the last run's number gets this run's events.
    EXPECT_EQ(Numbers(history.Since(37, 10)), (std::vector<uint64_t>{42, 43}));
}
