// SPDX-License-Identifier: Apache-2.0
#include "fixed_meter.h"

#include <cmath>

#include "meter/monitoring/event_makers.h"

namespace tessaly::meter::net::test {

// Every value and time is fixed, so output made from this meter is the same on each run.
FixedMeter::FixedMeter() {
    snapshot.meter = 3;
    snapshot.host = "rack-7";
    snapshot.run = "00ff";
    snapshot.title = "Tessaly 3 \u2013 \"Studio\" A";
    snapshot.statusPort = 9767;
    // The name holds backslashes, quotes and a line feed, the signs that text formats have to
    // escape.
    snapshot.source = {"HOST (Cam \\1\\ \"live\")\nx",
                       "127.0.0.1:5961",
                       true,
                       "48000 Hz, 2 ch",
                       true,
                       true,
                       false,
                       "cam"};
    snapshot.readoutDbu = -12.5;
    snapshot.peakDbu = -10.25;
    snapshot.alertLevelDbu = -14.25;
    snapshot.relayFound = true;
    snapshot.mainOutput = {"default", true};
    snapshot.auxOutput = {"", false};
    snapshot.statusClients = 2;
    snapshot.runtime = "tessaly-ndi 1.0";
    snapshot.runtimeKind = "own";
    snapshot.version = "0.1.0";
    snapshot.audioFrames = 12345;
    snapshot.videoFrames = 6789;
    WebhookStats webhook;
    webhook.index = 1;
    webhook.address = "https://hooks.example:443/";
    webhook.delivered = 4;
    webhook.deliverySeconds.Add(0.2);
    ExecHookStats hook;
    hook.index = 1;
    hook.program = "notify";
    hook.started = 4;
    snapshot.hooks = {{webhook}, {hook}};
    snapshot.startMs = 1781234000000;
    snapshot.nowMs = 1781234567890;
    // Recorded first, so the start event comes before any alert in the history.
    Record(events::StartEvent("0.1.0", 3), 1781234000000);
    // Needs peakDbu, set above, because the tracker is given the peak as its level.
    SetAlertCode(4, 1781234001000);
}

// The history numbers the event, and the feed then gets the stored record, number included. This
// takes no lock itself, so SetAlertCode can call it while holding the mutex.
void FixedMeter::Record(events::EventDraft draft, int64_t nowMs) {
    feed.Add(history.Add(std::move(draft), nowMs));
}

void FixedMeter::SetAlertCode(int code, int64_t nowMs) {
    std::lock_guard lock(mutex);
    snapshot.alertCode = code;
    // A draft comes back only when there is an event to record. Without a peak the level counts as
    // minus infinity.
    if (auto draft = tracker.Update(code, true, snapshot.peakDbu.value_or(-INFINITY), nowMs)) {
        Record(std::move(*draft), nowMs);
    }
    // Read after Update, so the snapshot shows the state that this code led to.
    snapshot.alarmState = tracker.Current();
    snapshot.alarmSinceMs = tracker.SinceMs();
    snapshot.changesInto = tracker.ChangesInto();
}

} // namespace tessaly::meter::net::test
