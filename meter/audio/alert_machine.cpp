/*
 * Turns one level reading per tick into an alert state and carries out the effects of each change.
 * Tick first counts ticks without audio frames, or hands the level to EvaluateAlertLevel when
 * frames came and the source is receiving, and last of all handles a source that stopped
 * receiving. Transitions go through Enter and Relay. The flash phase is shared by the no-frames
 * path and the too-quiet path, so either one carries on from where the other left it.
 */
#include "meter/audio/alert_machine.h"

namespace tessaly::meter {

// Without a relay the switching is dropped here, so the transitions need no check of their own.
void AlertMachine::Relay(int channel, bool on) {
    if (m_relayFound) effects_.SwitchRelay(channel, on);
}

// The state is stored first because the broadcast is promised to come after it.
void AlertMachine::Enter(AlertState state) {
    m_alertState = state;
    effects_.BroadcastAlertState();
}

void AlertMachine::Tick(uint32_t framesSinceTick, bool receiving, float alertLevel) {
    if (framesSinceTick != 0) {
        m_silentTicks = 0;
        if (receiving) EvaluateAlertLevel(alertLevel);
    } else if (m_silentTicks <= 6) {
        // Seven ticks take the counter from 0 to 7, where it stays until a frame arrives, so the
        // flash below goes on tick after tick.
        ++m_silentTicks;
    } else {
        // The eighth and every later tick without an audio frame.
        if (m_flashPhase == 1) {
            effects_.ShowStatePicture(AlertState::NoSource);
            Relay(m_relayChannelB, false);
            Relay(m_relayChannelA, false);
            m_flashPhase = 0;
            Enter(AlertState::NoSource);
        } else if (receiving) {
            effects_.ShowStatePicture(AlertState::MissingAudioDark);
            Relay(m_relayChannelA, true);
            m_flashPhase = 1;
            Enter(AlertState::MissingAudioDark);
        }
        if (effects_.MeterActive()) effects_.ClearMeterActivityAndHeldPeaks();
    }
    // Loss of the source takes effect on the same tick, without a countdown. The state check keeps
    // it from being repeated on later ticks, or right after the branch above has entered NoSource.
    if (!receiving && m_alertState != AlertState::NoSource) {
        const AlertState left = m_alertState;
        effects_.ShowStatePicture(AlertState::NoSource);
        Relay(m_relayChannelB, false);
        if (left == AlertState::MissingAudioBright) Relay(m_relayChannelA, false);
        Enter(AlertState::NoSource);
    }
}

// With the default thresholds, above 12 is high, above -15 is fine, above -36 is low and the rest
// counts as missing. A level exactly on a limit belongs to the quieter band. The thresholds become
// float before the minus sign, as negating an unsigned value would wrap.
void AlertMachine::EvaluateAlertLevel(float x) {
    const AlertState left = m_alertState;
    if (x > float(m_thresholds.okHighDb)) {
        if (left == AlertState::HighAudio) return;
        effects_.ShowStatePicture(AlertState::HighAudio);
        Relay(m_relayChannelB, false);
        if (left != AlertState::NoSource) Relay(m_relayChannelA, true);
        Enter(AlertState::HighAudio);
        return;
    }
    if (x > -float(m_thresholds.okLowDb)) {
        // Both countdowns are refilled before the early return, so a steady good level keeps them
        // full. A later drop must then last six ticks to count as low.
        m_lowCountdown = 6;
        m_missingCountdown = MissingTicks();
        if (left == AlertState::AudioOk) return;
        effects_.ShowStatePicture(AlertState::AudioOk);
        Relay(m_relayChannelB, true);
        if (left == AlertState::MissingAudioBright) Relay(m_relayChannelA, false);
        Enter(AlertState::AudioOk);
        return;
    }
    if (x > -float(m_thresholds.lowNoDb)) {
        if (m_lowCountdown != 0) --m_lowCountdown;
        // A low but audible level keeps the missing countdown full, so only ticks below this band
        // use it up.
        m_missingCountdown = MissingTicks();
        if (m_lowCountdown != 0 || left == AlertState::LowAudio) return;
        effects_.ShowStatePicture(AlertState::LowAudio);
        Relay(m_relayChannelB, false);
        if (left == AlertState::MissingAudioBright) Relay(m_relayChannelA, false);
        Enter(AlertState::LowAudio);
        return;
    }
    if (m_lowCountdown != 0) --m_lowCountdown;
    if (m_missingCountdown != 0) --m_missingCountdown;
    // Both must run out. A timeout of 1 s gives 25 / 7 = 3 ticks, so after a good level the flash
    // still waits for the sixth tick; 2 s gives 7 and starts on the seventh.
    if (m_lowCountdown != 0 || m_missingCountdown != 0) return;
    // Both at 0: the NO AUDIO flash, a new phase on every tick.
    if (m_flashPhase == 1) {
        effects_.ShowStatePicture(AlertState::MissingAudioDark);
        Enter(AlertState::MissingAudioDark);
        Relay(m_relayChannelB, false);
        Relay(m_relayChannelA, false);
        m_flashPhase = 0;
    } else {
        effects_.ShowStatePicture(AlertState::MissingAudioBright);
        Enter(AlertState::MissingAudioBright);
        Relay(m_relayChannelB, false);
        Relay(m_relayChannelA, true);
        m_flashPhase = 1;
        // Reached in the bright phase only, so the burst starts again on every second tick of the
        // flash.
        effects_.StartToneBurst();
    }
}

} // namespace tessaly::meter
