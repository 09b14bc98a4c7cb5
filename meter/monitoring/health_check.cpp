// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/health_check.h"

#include <cstdio>

namespace tessaly::meter::net {

namespace {

// Judges the loops by the age of their last beats and words the first stall found; the tick is
// looked at first, so a capture stall goes unnamed while the tick is stalled too.
std::string Seconds(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

} // namespace

Health JudgeHealth(const HealthBeats& b) {
    const int64_t tickAge = b.nowMs - b.lastTickMs;
    // With a 280 ms period, an age of 560 ms still passes and 561 ms does not.
    if (tickAge > 2 * b.tickPeriodMs) return {false, "level tick stalled for " + Seconds(tickAge)};
    if (b.connected) {
        const int64_t captureAge = b.nowMs - b.lastCaptureMs;
        if (captureAge >= kCaptureStallMs)
            return {false, "capture loop stalled for " + Seconds(captureAge)};
    }
    return {};
}

} // namespace tessaly::meter::net
