// SPDX-License-Identifier: Apache-2.0
// What one tick of the alert machine changed: the state it left and entered, the channel
// that raised it, and the effects in the alarm law's order (the state's picture, relay
// switches, the announcement of the stored state, the tone burst, clearing the held
// peaks). One fan-out applies them to the outputs and the observers.
#pragma once

#include <cstdint>
#include <vector>

#include "common/alert_state.h"

namespace tessaly::meter {

struct AlarmEffect {
    enum class Kind : uint8_t { Picture, Relay, Announce, Tone, ClearPeaks };
    Kind kind = Kind::Announce;
    AlertState state = AlertState::NoSource; // Picture, Announce
    int channel = 0;                         // Relay
    bool on = false;                         // Relay
    bool operator==(const AlarmEffect&) const = default;
};

struct AlarmChange {
    AlertState from = AlertState::NoSource;
    AlertState to = AlertState::NoSource;
    int channel = 0; // 1-based, when one channel judged alone raised it; 0: none
    std::vector<AlarmEffect> effects;
};

// Where a change's effects go. Announce comes after the new state is stored.
class AlertEffects {
public:
    virtual ~AlertEffects() = default;
    virtual void ShowStatePicture(AlertState state) = 0;
    virtual void SwitchRelay(int channel, bool on) = 0;
    virtual void BroadcastAlertState() = 0;
    // Entering MissingAudioBright starts the tone burst (the tone step becomes 6).
    virtual void StartToneBurst() = 0;
    // The eighth and every later tick without audio frames: the held peaks of every
    // measured channel go to silence, so the read-out shows "-INF dBu" and the alert
    // level falls through the gap. Called on each such tick from the machine's own
    // count, never from what a view shows, so every view alarms alike.
    virtual void ClearHeldPeaks() = 0;
};

// Applies every effect of `change`, in its order.
void ApplyAlarmChange(const AlarmChange& change, AlertEffects& effects);

} // namespace tessaly::meter
