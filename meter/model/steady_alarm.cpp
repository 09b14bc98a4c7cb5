// SPDX-License-Identifier: Apache-2.0
#include "meter/model/steady_alarm.h"

#include "common/alert_state.h"

namespace tessaly::meter::events {

// Reduces alert codes to steady states and gives those states their names. A raw code goes through
// AlarmStateOfCode, and its result can then be named here; anything unknown ends as no source in
// both steps.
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
    // Checked before the cast, so the switch sees only valid codes.
    if (!IsValidAlertState(alertCode)) return AlarmState::NoSource;
    switch (static_cast<AlertState>(alertCode)) {
    case AlertState::NoSource:
        return AlarmState::NoSource;
    case AlertState::MissingAudioDark:
    case AlertState::MissingAudioBright:
        // Sustained silence alternates between these two codes, so sharing one state hides that
        // flash.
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

} // namespace tessaly::meter::events
