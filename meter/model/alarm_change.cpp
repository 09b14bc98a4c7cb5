// SPDX-License-Identifier: Apache-2.0
#include "meter/model/alarm_change.h"

namespace tessaly::meter {

// Plays a change's effects back as calls on the outputs, one call per effect in list order; an
// empty list calls nothing. Announce passes no state along, so the receiver must take it from the
// stored one.
void ApplyAlarmChange(const AlarmChange& change, AlertEffects& effects) {
    for (const AlarmEffect& e : change.effects) {
        switch (e.kind) {
        case AlarmEffect::Kind::Picture:
            effects.ShowStatePicture(e.state);
            break;
        case AlarmEffect::Kind::Relay:
            effects.SwitchRelay(e.channel, e.on);
            break;
        case AlarmEffect::Kind::Announce:
            effects.BroadcastAlertState();
            break;
        case AlarmEffect::Kind::Tone:
            effects.StartToneBurst();
            break;
        case AlarmEffect::Kind::ClearPeaks:
            effects.ClearHeldPeaks();
            break;
        }
    }
}

} // namespace tessaly::meter
