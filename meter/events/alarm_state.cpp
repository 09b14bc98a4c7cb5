// SPDX-License-Identifier: Apache-2.0
#include "meter/events/alarm_state.h"

#include "common/alert_state.h"
#include "meter/events/event_makers.h"

namespace tessaly::meter::events {

std::string_view AlarmStateName(AlarmState state) {
    switch (state) {
    case AlarmState::NoSource:
        return "no_source";
    case AlarmState::NoAudio:
        return "no_audio";
    case AlarmState::LowAudio:
        return "low_audio";
    case AlarmState::Ok:
        return "ok";
    case AlarmState::HighAudio:
        return "high_audio";
    }
    return "no_source";
}

AlarmState AlarmStateOfCode(int alertCode) {
    if (!IsValidAlertState(alertCode)) return AlarmState::NoSource;
    switch (static_cast<AlertState>(alertCode)) {
    case AlertState::NoSource:
        return AlarmState::NoSource;
    case AlertState::MissingAudioDark:
    case AlertState::MissingAudioBright:
        return AlarmState::NoAudio;
    case AlertState::LowAudio:
        return AlarmState::LowAudio;
    case AlertState::AudioOk:
        return AlarmState::Ok;
    case AlertState::HighAudio:
        return AlarmState::HighAudio;
    }
    return AlarmState::NoSource;
}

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
