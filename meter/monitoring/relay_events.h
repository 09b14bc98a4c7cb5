// SPDX-License-Identifier: Apache-2.0
// Which relay switches become events. While NO AUDIO flashes, the alarm switches relay
// channel A on and off every level tick and tells channel B "off" again each time:
// recording each would be seven events a second, pushing everything else out of the
// history. A switch that changes nothing is not recorded; a channel that switches again
// within a second is flashing, which is one event when it starts and one when it has held
// still for a second (with where it rests and how often it switched).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "meter/monitoring/event_record.h"

namespace tessaly::meter::events {

class RelayEvents {
public:
    static constexpr int64_t kFlashMs = 1000;

    // The channel was told to switch at `nowMs` (a steady clock): the events to record.
    std::vector<EventDraft> Switched(int channel, bool on, int64_t nowMs);
    // After every level tick: the flashing channels that have held still since.
    std::vector<EventDraft> Tick(int64_t nowMs);

private:
    struct Channel {
        bool on = false;
        bool flashing = false;
        int64_t changedMs = 0;
        uint64_t switches = 0;
    };
    std::map<int, Channel> channels_; // a channel is known once told anything
};

} // namespace tessaly::meter::events
