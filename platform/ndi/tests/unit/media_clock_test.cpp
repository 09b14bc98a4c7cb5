// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <vector>

#include "platform/ndi/media_clock.h"

namespace tessaly::ndi {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using TimePoint = MediaClock::Clock::time_point;

// Drives MediaClock with invented time points instead of sleeping, so an hour of frames is checked
// at once and to the nanosecond. Each call to Deadline passes a number of units, a rate as a
// fraction and the current time, and returns when those units end. Deadlines build on the calls
// before, so every scenario starts with a fresh clock.
const TimePoint kStart = TimePoint(1000s);

TEST(MediaClock, AnHourOfAudioEndsExactlyOnTime) {
    MediaClock clock;
    // The caller wakes exactly at each deadline, as Advance does.
    TimePoint now = kStart;
    int wrong = 0;
    // 1920 samples at 48000 Hz last 40 ms, and 90000 times 40 ms is 3600 s.
    for (int64_t n = 1; n <= 90000; ++n) {
        TimePoint due = clock.Deadline(1920, 48000, 1, now);
        // The counter moves only on a mismatch, and only the first three are printed.
        if (due != kStart + n * 40ms && wrong++ < 3)
            ADD_FAILURE() << "frame " << n << " due at " << (due - kStart).count() << " ns";
        now = due;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(now, kStart + 1h);
}

TEST(MediaClock, FractionalFrameRateDoesNotDrift) {
    MediaClock clock;
    std::vector<TimePoint> due;
    for (int i = 0; i < 30000; ++i)
        due.push_back(clock.Deadline(1, 30000, 1001, kStart)); // a caller never late
    EXPECT_EQ(due[0] - kStart, nanoseconds(33366666));         // 1001/30000 s, rounded down
    // Three frames are exactly 100.1 ms. Adding up three rounded frames would give 100099998 ns,
    // so rounding must apply to the running total.
    EXPECT_EQ(due[2] - kStart, nanoseconds(100100000));
    EXPECT_EQ(due[29999] - kStart, 1001s);
}

TEST(MediaClock, RateChangeOrLongLatenessRestartsTheCount) {
    struct Case {
        const char* name;
        nanoseconds late; // after the deadline of the tenth frame
        int64_t rateN, rateD;
        bool restarts;
    };
    // At 50 ms late the expected deadline, 440 ms, is already past the caller's 450 ms, which lets
    // it catch up. At 5 s late the count starts again from now.
    const Case cases[] = {
        {"on time", 0ns, 48000, 1, false},
        {"a little late: catches up", 50ms, 48000, 1, false},
        {"seconds late", 5s, 48000, 1, true},
        {"an hour late", 1h, 48000, 1, true},
        {"new sample rate", 0ns, 44100, 1, true},
        {"new denominator", 0ns, 48000, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaClock clock;
        TimePoint now = kStart;
        for (int i = 0; i < 10; ++i)
            now = clock.Deadline(1920, 48000, 1, now);
        ASSERT_EQ(now, kStart + 400ms);
        now += c.late;
        TimePoint due = clock.Deadline(1920, c.rateN, c.rateD, now);
        // 1920 samples at the new rate, in whole nanoseconds rounded down.
        nanoseconds frame(1920 * c.rateD * 1000000000 / c.rateN);
        EXPECT_EQ(due, c.restarts ? now + frame : kStart + 440ms);
    }
}

TEST(MediaClock, NonsenseArgumentsDoNotWaitOrDisturbTheCount) {
    MediaClock clock;
    EXPECT_EQ(clock.Deadline(1920, 48000, 1, kStart), kStart + 40ms);
    const TimePoint later = kStart + 10ms;
    struct Args {
        int64_t units, rateN, rateD;
    };
    for (Args a :
         {Args{-1, 48000, 1}, Args{1920, 0, 1}, Args{1920, -48000, 1}, Args{1920, 48000, 0}})
        EXPECT_EQ(clock.Deadline(a.units, a.rateN, a.rateD, later), later);
    // The first call's count still stands: 80 ms from the start, not 40 ms after `later`, which
    // would be 50 ms.
    EXPECT_EQ(clock.Deadline(1920, 48000, 1, later), kStart + 80ms);
}

} // namespace
} // namespace tessaly::ndi
