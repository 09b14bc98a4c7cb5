// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/alarm_state.h"

#include "common/alert_state.h"
#include "meter/monitoring/event_makers.h"

namespace tessaly::meter::events {

std::optional<EventDraft> AlarmStateTracker::Update(int alertCode, bool receiving, double levelDbu,
                                                    int64_t nowMs, std::optional<int> channel) {
    AlarmState next = AlarmStateOfCode(alertCode);
    // While a capture runs, "no source" comes only from the flash of missing audio
    // frames, whichever phase comes first: that is no audio, not a lost source. Before
    // anything was judged it stays "no_source".
    if (alertCode == int(AlertState::NoSource) && receiving && current_ != AlarmState::NoSource)
        next = AlarmState::NoAudio;
    if (next == current_) return std::nullopt;
    EventDraft draft = AlertStateChangedEvent(AlarmStateName(current_), AlarmStateName(next),
                                              levelDbu, nowMs - sinceMs_, channel);
    current_ = next;
    sinceMs_ = nowMs;
    ++changesInto_[static_cast<size_t>(next)];
    return draft;
}

} // namespace tessaly::meter::events
