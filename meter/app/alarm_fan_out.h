// SPDX-License-Identifier: Apache-2.0
// The one place an alarm change reaches the world: the state's picture to the views,
// the relay switches to the board (with the picture and loudness holds layered over
// them), the announcement to the local bus and the status clients, the tone burst, and
// the held peaks cleared. Each change is applied in the order the alert machine gives.
#pragma once

#include <atomic>
#include <functional>
#include <map>

#include "common/alert_state.h"
#include "meter/model/alarm_change.h"
#include "meter/model/peak_meter.h"
#include "meter/outputs/relay_board.h"
#include "meter/model/meter_state.h"
#include "meter/app/meter_view.h"
#include "meter/loudness/loudness_rules.h"
#include "meter/outputs/status_server.h"
#include "draw/status_pictures.h"
#include "meter/video/video_relay_hold.h"

namespace tessaly::meter {

class AlarmFanOut final : private AlertEffects {
public:
    // What the fan-out drives; every piece outlives it.
    struct Outputs {
        RelayBoard& relay;
        StatusServer& statusClients;
        PeakMeter& peaks;
        std::atomic<int>& toneStep;
        MeterViews& views;
        const StatusPictures& pictures;
        // The local bus's announcement of this meter's state.
        std::function<void(AlertState)> announce;
        // A relay channel was switched (the event history records it).
        std::function<void(int channel, bool on)> relaySwitched;
    };

    explicit AlarmFanOut(Outputs outputs);

    // One tick's change, every effect in its order.
    void Apply(const AlarmChange& change);
    // Start-up shows the NoSource picture before any tick.
    void ShowStatePicture(AlertState state) override;
    AlertState ShownPicture() const { return shown_; }
    // All atomics: the capture thread calls this when a capture ends.
    void ClearHeldPeaks() override;

    // The board found and the channels that stand for relays A and B; only a found
    // board is switched.
    void SetRelay(const RelayState& relay) { relay_ = relay; }
    // video_relay ('a', 'b' or 0) and whether a picture condition holds, after each tick.
    void FollowPicture(char videoRelay, bool conditionHolds);
    // loudness_relay changed: a channel the loudness alarms no longer drive goes back
    // to the alarm's at once.
    void SetLoudnessRelay(loudness::LoudnessRelay relay);
    // Whether a loudness alarm is set, after each tick.
    void FollowLoudness(bool alarmSet);

private:
    // AlertEffects: the alarm's own switches, announcement and tone.
    void SwitchRelay(int channel, bool on) override;
    void BroadcastAlertState() override;
    void StartToneBurst() override;

    void SwitchRelayNow(int channel, bool on);
    // Switches a relay channel to what the alarm wants, or to what a loudness alarm asks
    // of it (loudness_relay a: channel A also on; b: channel B also off).
    void ApplyRelay(int channel);

    Outputs out_;
    AlertState shown_ = AlertState::NoSource;
    AlertState announced_ = AlertState::NoSource; // the state of the change being applied
    RelayState relay_;
    // What the alarm last asked of each relay channel.
    std::map<int, bool> relayWanted_;
    VideoRelayHold pictureHold_;
    loudness::LoudnessRelay loudnessRelay_ = loudness::LoudnessRelay::None;
    bool loudnessHeld_ = false;
};

} // namespace tessaly::meter
