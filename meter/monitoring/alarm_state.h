// SPDX-License-Identifier: Apache-2.0
// The alarm state that people and monitoring see. The meter's alert codes flash: NO AUDIO
// alternates between two codes every 280 ms tick, and a source that sends no audio frames
// alternates between "no source" and NO AUDIO. Reporting each phase would record three
// events a second and fire every hook as often, so events, hooks and metrics follow this
// steadier state: both flash phases count as "no_audio", and "no_source" while a capture
// still runs (after a first judgement) is the missing-frames flash, not a lost source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "meter/model/steady_alarm.h"
#include "meter/monitoring/event_record.h"

namespace tessaly::meter::events {

class AlarmStateTracker {
public:
    explicit AlarmStateTracker(int64_t startMs) : sinceMs_(startMs) {}

    // Called with the alert code after every level tick (and whenever it changes).
    // Returns the event when the alarm state changed.
    std::optional<EventDraft> Update(int alertCode, bool receiving, double levelDbu, int64_t nowMs,
                                     std::optional<int> channel = std::nullopt);

    AlarmState Current() const { return current_; }
    int64_t SinceMs() const { return sinceMs_; }
    // Changes into each state since the start, indexed by AlarmState.
    const std::array<uint64_t, kAlarmStateCount>& ChangesInto() const { return changesInto_; }

private:
    AlarmState current_ = AlarmState::NoSource;
    int64_t sinceMs_;
    std::array<uint64_t, kAlarmStateCount> changesInto_{};
};

} // namespace tessaly::meter::events
