// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/media_clock.h"

#include <thread>

namespace tessaly::ndi {

namespace {
// Further behind than this, the caller paused rather than jittered: start counting
// afresh instead of sending a burst to catch up.
constexpr auto kMaxLate = std::chrono::milliseconds(200);
} // namespace

MediaClock::Clock::time_point MediaClock::Deadline(int64_t units, int64_t rateN, int64_t rateD,
                                                   Clock::time_point now) {
    if (rateN <= 0 || rateD <= 0 || units < 0) return now;
    auto due = [&] {
        // Integer nanoseconds from the start: no rounding error accumulates.
        __int128 ns = (__int128)sent_ * rateD * 1000000000 / rateN;
        return start_ + std::chrono::nanoseconds(int64_t(ns));
    };
    if (rateN != rateN_ || rateD != rateD_ || sent_ == 0 || now - due() > kMaxLate) {
        start_ = now;
        sent_ = 0;
        rateN_ = rateN;
        rateD_ = rateD;
    }
    sent_ += units;
    return due();
}

void MediaClock::Advance(int64_t units, int64_t rateN, int64_t rateD) {
    std::this_thread::sleep_until(Deadline(units, rateN, rateD, Clock::now()));
}

} // namespace tessaly::ndi
