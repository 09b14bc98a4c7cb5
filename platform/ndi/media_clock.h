// SPDX-License-Identifier: Apache-2.0
// Paces a sender against the monotonic clock: each call waits until the media sent so
// far is due, so the long-run rate is exact however long each call took.
#pragma once

#include <chrono>
#include <cstdint>

namespace tessaly::ndi {

class MediaClock {
public:
    using Clock = std::chrono::steady_clock;

    // Returns when `units` more units at `rate` units per second (as rateN / rateD) are
    // due. Restarts the count when the rate changes or the caller fell more than
    // 200 ms behind (after a pause, catching up would send a burst).
    void Advance(int64_t units, int64_t rateN, int64_t rateD = 1);
    // The time Advance would wait until; exposed for tests.
    Clock::time_point Deadline(int64_t units, int64_t rateN, int64_t rateD, Clock::time_point now);

private:
    Clock::time_point start_{};
    int64_t sent_ = 0;
    int64_t rateN_ = 0, rateD_ = 0;
};

} // namespace tessaly::ndi
