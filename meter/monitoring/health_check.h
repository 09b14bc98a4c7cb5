// SPDX-License-Identifier: Apache-2.0
// Whether a meter is healthy, judged from the beats its loops leave: the level tick
// must have turned within the last two ticks, and while a source is connected the
// capture loop (which turns at least every 100 ms, frames or not) within two seconds.
#pragma once

#include <cstdint>

#include "meter/monitoring/meter_snapshot.h"

namespace tessaly::meter::net {

inline constexpr int64_t kCaptureStallMs = 2000;

struct HealthBeats {
    int64_t nowMs = 0;      // steady clock
    int64_t lastTickMs = 0; // when the level tick last turned
    int64_t tickPeriodMs = 280;
    bool connected = false; // a source is connected: the capture loop must turn
    int64_t lastCaptureMs = 0;
};

Health JudgeHealth(const HealthBeats& beats);

} // namespace tessaly::meter::net
