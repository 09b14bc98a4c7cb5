// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/relay_events.h"

#include "meter/monitoring/event_makers.h"

namespace tessaly::meter::events {

// Keeps one record per channel and folds quick switching into a start and an end event. While a
// channel flashes, Switched only counts; Tick has to keep running, as it alone ends the flashing.
std::vector<EventDraft> RelayEvents::Switched(int channel, bool on, int64_t nowMs) {
    auto [it, first] = channels_.try_emplace(channel);
    Channel& c = it->second;
    if (!first && c.on == on) return {};
    // Switches at 0, 400 and 800 ms give a switched event, a flashing start, then only a count of
    // 3; a Tick from 1800 ms on ends it.
    const bool soon = !first && nowMs - c.changedMs < kFlashMs;
    c.on = on;
    c.changedMs = nowMs;
    if (c.flashing) {
        ++c.switches;
        return {};
    }
    if (soon) {
        c.flashing = true;
        c.switches = 2; // the switch before, recorded as one, and this one
        return {RelayFlashingStartedEvent(channel)};
    }
    return {RelaySwitchedEvent(channel, on)};
}

std::vector<EventDraft> RelayEvents::Tick(int64_t nowMs) {
    std::vector<EventDraft> out;
    for (auto& [channel, c] : channels_) {
        if (c.flashing && nowMs - c.changedMs >= kFlashMs) {
            c.flashing = false;
            out.push_back(RelayFlashingEndedEvent(channel, c.on, c.switches));
        }
    }
    return out;
}

} // namespace tessaly::meter::events
