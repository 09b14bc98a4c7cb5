// SPDX-License-Identifier: Apache-2.0
#include "meter/app/alarm_fan_out.h"

#include "meter/outputs/alert_tone.h"
#include "draw/picture_text.h"

namespace tessaly::meter {

AlarmFanOut::AlarmFanOut(Outputs outputs) : out_(std::move(outputs)) {}

void AlarmFanOut::Apply(const AlarmChange& change) {
    // The announcement tells the state stored at the tick's end, as the machine leaves it.
    announced_ = change.to;
    // ApplyAlarmChange calls back into this object's effects, so announced_ is set before it:
    // BroadcastAlertState sends that value.
    ApplyAlarmChange(change, *this);
}

void AlarmFanOut::ShowStatePicture(AlertState state) {
    shown_ = state;
    out_.views.ShowStatePicture(state, ToQImage(out_.pictures[state]));
}

void AlarmFanOut::ClearHeldPeaks() {
    out_.peaks.Reset();
    out_.views.ClearLevelActivity();
}

void AlarmFanOut::SwitchRelay(int channel, bool on) {
    // The audio alarm's switch; a relay held by a picture condition keeps it for later.
    if (auto s = pictureHold_.Audio(channel, on)) SwitchRelayNow(s->channel, s->on);
}

void AlarmFanOut::BroadcastAlertState() {
    out_.announce(announced_);
    out_.statusClients.SendAlertStateToAll();
}

void AlarmFanOut::StartToneBurst() {
    out_.toneStep = kToneBurstStart;
}

void AlarmFanOut::SwitchRelayNow(int channel, bool on) {
    // Kept even when no board is found or a loudness hold overrides it, so that a later ApplyRelay
    // can put the channel back.
    relayWanted_[channel] = on;
    ApplyRelay(channel);
}

void AlarmFanOut::ApplyRelay(int channel) {
    if (!relay_.found) return;
    // A channel the alarm has not asked for yet reads as false, so it is switched off.
    bool on = relayWanted_[channel];
    if (loudnessHeld_) {
        // The hold only pushes one way: A can force on, B can force off. With A held and the alarm
        // asking for off, the channel stays on until the hold ends, then goes off.
        if (loudnessRelay_ == loudness::LoudnessRelay::A && channel == relay_.channelA) on = true;
        if (loudnessRelay_ == loudness::LoudnessRelay::B && channel == relay_.channelB) on = false;
    }
    out_.relay.SwitchChannel(channel, on);
    out_.relaySwitched(channel, on);
}

void AlarmFanOut::FollowPicture(char videoRelay, bool conditionHolds) {
    // As the audio alarm: only a board that was found is switched.
    if (!relay_.found) return;
    // The relay setting is brought up to date first, so the condition below is judged against it;
    // one call can switch twice.
    if (auto s = pictureHold_.Configure(videoRelay, relay_.channelA, relay_.channelB))
        SwitchRelayNow(s->channel, s->on);
    if (auto s = pictureHold_.Video(conditionHolds)) SwitchRelayNow(s->channel, s->on);
}

void AlarmFanOut::SetLoudnessRelay(loudness::LoudnessRelay relay) {
    const bool changed = relay != loudnessRelay_;
    loudnessRelay_ = relay;
    if (loudnessHeld_ && changed) {
        // Cleared before ApplyRelay, so both channels return to the alarm's wish. If a loudness
        // alarm is still set, the next FollowLoudness takes hold of the newly chosen relay.
        loudnessHeld_ = false;
        ApplyRelay(relay_.channelA);
        ApplyRelay(relay_.channelB);
    }
}

void AlarmFanOut::FollowLoudness(bool alarmSet) {
    const bool held = loudnessRelay_ != loudness::LoudnessRelay::None && alarmSet;
    if (held == loudnessHeld_) return;
    loudnessHeld_ = held;
    // None cannot get here: it makes held false, and SetLoudnessRelay has already cleared
    // loudnessHeld_.
    ApplyRelay(loudnessRelay_ == loudness::LoudnessRelay::A ? relay_.channelA : relay_.channelB);
}

} // namespace tessaly::meter
