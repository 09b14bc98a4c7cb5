// A meter status of fixed values for the HTTP tests and the fixture program.
#pragma once

#include "meter/net/meter_snapshot.h"

namespace tessaly::meter::net::test {

class FixedMeter : public MeterStatusSource {
public:
    FixedMeter();
    MeterSnapshot Snapshot() const override { return snapshot; }
    const events::EventHistory& History() const override { return history; }
    bool Healthy() const override { return healthy; }

    // Moves the alarm like the meter would, recording the event.
    void SetAlertCode(int code, int64_t nowMs);

    MeterSnapshot snapshot;
    events::EventHistory history;
    events::AlarmStateTracker tracker{0};
    bool healthy = true;
};

} // namespace tessaly::meter::net::test
