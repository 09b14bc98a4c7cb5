// SPDX-License-Identifier: Apache-2.0
// A meter status of fixed values for the HTTP tests and the fixture program. The server
// reads it on its own thread: changes after it started go through SetAlertCode.
#pragma once

#include <mutex>

#include "meter/monitoring/event_feed.h"
#include "meter/monitoring/meter_snapshot.h"

namespace tessaly::meter::net::test {

class FixedMeter : public MeterStatusSource {
public:
    FixedMeter();
    MeterSnapshot LatestSnapshot() const override {
        std::lock_guard lock(mutex);
        return snapshot;
    }
    EventPage Events(uint64_t since, size_t limit, size_t maxBytes) const override {
        return feed.Since(since, limit, maxBytes);
    }
    Health CheckHealth() const override {
        std::lock_guard lock(mutex);
        return healthy ? Health{} : Health{false, "level tick stalled for 9.9 s"};
    }

    // The range /loudness asked for last ({-1, -1}: none).
    std::string LoudnessLogJson(int64_t fromMs, int64_t toMs) const override {
        std::lock_guard lock(mutex);
        loudnessAsked = {fromMs, toMs};
        return R"({"rows":[]})";
    }
    mutable std::pair<int64_t, int64_t> loudnessAsked{-1, -1};

    // Moves the alarm like the meter would at `nowMs`, recording the event.
    void SetAlertCode(int code, int64_t nowMs);
    void Record(events::EventDraft draft, int64_t nowMs);

    mutable std::mutex mutex;
    MeterSnapshot snapshot;
    events::EventHistory history;
    EventFeed feed;
    events::AlarmStateTracker tracker{0};
    bool healthy = true;
};

} // namespace tessaly::meter::net::test
