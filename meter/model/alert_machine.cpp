// SPDX-License-Identifier: Apache-2.0
#include "meter/model/alert_machine.h"

namespace tessaly::meter {

namespace {

// Turns each tick's audio levels into an alert state and an ordered list of effects for pictures,
// relays, announcements and the tone. A tick goes through Step, which handles ticks without frames
// itself and otherwise runs the evaluation; Judge weighs a level against the thresholds and
// running countdowns, and Act turns the verdict into a state change. The loudest level is judged
// with the meter's own counters, while in the per-channel path each channel keeps its own and the
// worst zone decides. Nested Collecting scopes gather the effects, which go out once, when the
// outermost scope ends.
int Rank(AlertMachine::Zone zone) {
    // The meter shows its worst channel: NO AUDIO over HIGH over LOW over OK.
    switch (zone) {
    case AlertMachine::Zone::None:
        return 0;
    case AlertMachine::Zone::Ok:
        return 1;
    case AlertMachine::Zone::Low:
        return 2;
    case AlertMachine::Zone::High:
        return 3;
    case AlertMachine::Zone::NoAudio:
        return 4;
    }
    return 0;
}

bool IsAlarm(AlertMachine::Zone zone) {
    return Rank(zone) >= 2;
}

} // namespace

// Only the outermost scope starts a fresh change; inner ones add to it. In Loudest mode the
// PeakReading Tick calls the float Tick, which calls EvaluateAlertLevel: three scopes, one change.
AlertMachine::Collecting::Collecting(AlertMachine& machine) : machine_(machine) {
    if (machine_.depth_++ == 0) {
        const AlertState now = machine_.m_alertState;
        machine_.change_ = {now, now, machine_.m_alarmChannel, {}};
    }
}

// Tick and the Evaluate methods return change_ by reference, so their caller sees the end state
// filled in here although this runs after the return expression. The next outermost scope
// overwrites it.
AlertMachine::Collecting::~Collecting() {
    if (--machine_.depth_ != 0) return;
    machine_.change_.to = machine_.m_alertState;
    machine_.change_.channel = machine_.m_alarmChannel;
    if (machine_.effects_) ApplyAlarmChange(machine_.change_, *machine_.effects_);
}

void AlertMachine::Relay(int channel, bool on) {
    if (m_relayFound) Note({AlarmEffect::Kind::Relay, AlertState::NoSource, channel, on});
}

// NoSource leaves the pending flag alone: when a gap in the frames takes the state from an alarm
// to NoSource, the flag still tells MeterZone that a restore delay is due.
void AlertMachine::Enter(AlertState state) {
    m_alertState = state;
    if (state == AlertState::AudioOk)
        m_restorePending = false;
    else if (state != AlertState::NoSource)
        m_restorePending = true;
    Note({AlarmEffect::Kind::Announce, state});
}

uint32_t AlertMachine::MissingTicks() const {
    if (m_rules.noAudioAfterMs) return TicksIn(*m_rules.noAudioAfterMs);
    // 25 / 7 is the number of 280 ms ticks in a second. Multiplying first keeps the fraction until
    // the end: 10 s gives 250 / 7 = 35 ticks.
    return m_thresholds.timeoutSec * 25 / 7;
}

void AlertMachine::ResetCountdowns() {
    m_lowCountdown = 15;
    m_missingCountdown = 20;
    m_channels.fill(Judgement{});
    m_restorePending = false;
    m_alarmChannel = 0;
    m_hold = Hold{};
}

// Per-channel judgements belong to the old channel choice or mode, so they are dropped when either
// changes; a change of delays alone lets running counts go on.
void AlertMachine::SetRules(const AlertRules& rules) {
    if (rules.channels != m_rules.channels || rules.mode != m_rules.mode) {
        m_channels.fill(Judgement{});
        m_alarmChannel = 0;
    }
    m_rules = rules;
}

const AlarmChange& AlertMachine::Tick(uint32_t framesSinceTick, bool receiving, float alertLevel) {
    Collecting collecting(*this);
    Step(framesSinceTick, receiving, [&] { EvaluateAlertLevel(alertLevel); });
    return change_;
}

const AlarmChange& AlertMachine::Tick(uint32_t framesSinceTick, bool receiving,
                                      const PeakReading& levels) {
    Collecting collecting(*this);
    if (m_rules.mode == ChannelMode::Loudest)
        Tick(framesSinceTick, receiving, levels.alertLevel);
    else
        Step(framesSinceTick, receiving, [&] { EvaluateChannels(levels.channels); });
    return change_;
}

template <class Evaluate>
void AlertMachine::Step(uint32_t framesSinceTick, bool receiving, Evaluate evaluate) {
    if (framesSinceTick != 0) {
        m_silentTicks = 0;
        if (receiving) evaluate();
    } else {
        // A tick without audio is not good audio: a restore delay starts again.
        for (Judgement& j : m_channels)
            j.okTicks = 0;
        m_okTicks = 0;
        if (m_silentTicks <= 6) {
            ++m_silentTicks;
        } else {
            // The eighth and every later tick without an audio frame: every channel is
            // silent, none raised it alone.
            m_alarmChannel = 0;
            for (Judgement& j : m_channels)
                if (j.zone != Zone::None) j.zone = Zone::NoAudio;
            // During a gap the flash alternates between NoSource and MissingAudioDark, one step
            // per tick. Without a source this branch can only take the phase down to 0, never
            // start it again.
            if (m_flashPhase == 1) {
                Picture(AlertState::NoSource);
                Relay(m_relayChannelB, false);
                Relay(m_relayChannelA, false);
                m_flashPhase = 0;
                Enter(AlertState::NoSource);
            } else if (receiving) {
                Picture(AlertState::MissingAudioDark);
                Relay(m_relayChannelA, true);
                m_flashPhase = 1;
                Enter(AlertState::MissingAudioDark);
            }
            Note({AlarmEffect::Kind::ClearPeaks});
        }
    }
    // If the gap branch has just entered NoSource, the state check keeps the picture and
    // announcement from being noted twice.
    if (!receiving && m_alertState != AlertState::NoSource) {
        const AlertState left = m_alertState;
        Picture(AlertState::NoSource);
        Relay(m_relayChannelB, false);
        if (left == AlertState::MissingAudioBright) Relay(m_relayChannelA, false);
        Enter(AlertState::NoSource);
    }
    if (!receiving) {
        // Without a source there is nothing to restore: a source that comes back
        // starts afresh.
        m_restorePending = false;
        m_alarmChannel = 0;
        m_okTicks = 0;
        m_hold = Hold{};
        for (Judgement& j : m_channels)
            j.zone = Zone::None, j.okTicks = 0, j.hold = Hold{};
    }
}

AlertMachine::Verdict AlertMachine::Judge(float x, Zone current, uint32_t& lowCountdown,
                                          uint32_t& missingCountdown, uint32_t& okTicks,
                                          Hold& hold) const {
    if (m_rules.audioHoldMs != 0) {
        // Audio that comes back after the level fell to Low/No counts only once it has
        // stayed above for the hold; until then its ticks are silence, so a click keeps
        // neither the silence countdown from running nor NO AUDIO from flashing.
        const float silence = -float(m_thresholds.lowNoDb);
        // A hold covering 4 ticks turns the first three ticks above the limit into silence and
        // lets the fourth through. A fall in between starts the count at 0 again.
        if (x <= silence) {
            hold = {true, 0};
        } else if (hold.gone && ++hold.aboveTicks < TicksCovering(m_rules.audioHoldMs)) {
            x = silence;
        } else {
            hold = {};
        }
    }
    // Once HIGH, the level must fall to OK/High minus the release to leave it.
    const float high = float(m_thresholds.okHighDb);
    if (x > high || (current == Zone::High && x > high - m_rules.highReleaseDb)) {
        okTicks = 0;
        return Verdict::High;
    }
    if (x > -float(m_thresholds.okLowDb)) {
        // After an OK tick it takes six ticks in the low band to give Low: five return Keep and
        // the sixth brings the countdown to 0.
        lowCountdown = 6;
        missingCountdown = MissingTicks();
        // After an alarm, OK waits until the audio has been good for the restore delay
        // (whole ticks, rounded up); meanwhile the alarm stays, NO AUDIO still flashing.
        const uint32_t need = TicksCovering(m_rules.restoreDelayMs);
        // With need at 4, three good ticks hold the alarm and the fourth returns Ok. NoAudio is
        // returned rather than Keep because Act returns at once on Keep and the flash would stop.
        if (need > 1 && IsAlarm(current) && ++okTicks < need)
            return current == Zone::NoAudio ? Verdict::NoAudio : Verdict::Keep;
        okTicks = 0;
        return Verdict::Ok;
    }
    okTicks = 0;
    if (x > -float(m_thresholds.lowNoDb)) {
        if (lowCountdown != 0) --lowCountdown;
        missingCountdown = MissingTicks();
        return lowCountdown != 0 ? Verdict::Keep : Verdict::Low;
    }
    if (lowCountdown != 0) --lowCountdown;
    if (missingCountdown != 0) --missingCountdown;
    // Both must run out, and until then silence reports Keep, not Low. From 6 and 35, NoAudio
    // comes on the 35th silent tick; from 6 and 3, on the sixth.
    return lowCountdown != 0 || missingCountdown != 0 ? Verdict::Keep : Verdict::NoAudio;
}

// The single-level path keeps no zone of its own, so it is read back from the alert state.
AlertMachine::Zone AlertMachine::MeterZone() const {
    switch (m_alertState.load()) {
    case AlertState::AudioOk:
        return Zone::Ok;
    case AlertState::LowAudio:
        return Zone::Low;
    case AlertState::HighAudio:
        return Zone::High;
    case AlertState::MissingAudioBright:
    case AlertState::MissingAudioDark:
        return Zone::NoAudio;
    default:
        return m_restorePending ? Zone::NoAudio : Zone::None;
    }
}

const AlarmChange& AlertMachine::EvaluateAlertLevel(float x) {
    Collecting collecting(*this);
    Act(Judge(x, MeterZone(), m_lowCountdown, m_missingCountdown, m_okTicks, m_hold));
    return change_;
}

const AlarmChange& AlertMachine::EvaluateChannels(const std::vector<ChannelLevel>& channels) {
    Collecting collecting(*this);
    Zone worst = Zone::None;
    int worstChannel = 0;
    for (const ChannelLevel& ch : channels) {
        if (ch.channel < 1 || ch.channel > kMaxRuleChannel) continue;
        Judgement& j = m_channels[size_t(ch.channel - 1)];
        switch (
            Judge(ch.alertLevel, j.zone, j.lowCountdown, j.missingCountdown, j.okTicks, j.hold)) {
        case Verdict::Keep:
            // The zone from earlier ticks stands and still counts in the ranking below.
            break;
        case Verdict::Ok:
            j.zone = Zone::Ok;
            break;
        case Verdict::Low:
            j.zone = Zone::Low;
            break;
        case Verdict::High:
            j.zone = Zone::High;
            break;
        case Verdict::NoAudio:
            j.zone = Zone::NoAudio;
            break;
        }
        // Strictly greater, so among channels in equal zones the first in the list is named.
        if (Rank(j.zone) > Rank(worst)) {
            worst = j.zone;
            worstChannel = ch.channel;
        }
    }
    // The channel named stays the one that raised the alarm while it still holds it.
    if (!IsAlarm(worst))
        m_alarmChannel = 0;
    else if (m_alarmChannel == 0 || m_channels[size_t(m_alarmChannel - 1)].zone != worst)
        m_alarmChannel = worstChannel;
    // Act is called with the worst zone even when nothing changed: it returns at once for a state
    // already entered, and NoAudio needs the call on each tick to flash.
    switch (worst) {
    case Zone::None:
        break;
    case Zone::Ok:
        Act(Verdict::Ok);
        break;
    case Zone::Low:
        Act(Verdict::Low);
        break;
    case Zone::High:
        Act(Verdict::High);
        break;
    case Zone::NoAudio:
        Act(Verdict::NoAudio);
        break;
    }
    return change_;
}

void AlertMachine::Act(Verdict verdict) {
    const AlertState left = m_alertState;
    switch (verdict) {
    case Verdict::Keep:
        return;
    case Verdict::High:
        if (left == AlertState::HighAudio) return;
        Picture(AlertState::HighAudio);
        Relay(m_relayChannelB, false);
        if (left != AlertState::NoSource) Relay(m_relayChannelA, true);
        Enter(AlertState::HighAudio);
        return;
    case Verdict::Ok:
        if (left == AlertState::AudioOk) return;
        Picture(AlertState::AudioOk);
        Relay(m_relayChannelB, true);
        if (left == AlertState::MissingAudioBright) Relay(m_relayChannelA, false);
        Enter(AlertState::AudioOk);
        return;
    case Verdict::Low:
        if (left == AlertState::LowAudio) return;
        Picture(AlertState::LowAudio);
        Relay(m_relayChannelB, false);
        if (left == AlertState::MissingAudioBright) Relay(m_relayChannelA, false);
        Enter(AlertState::LowAudio);
        return;
    // The phase is shared with Step, so a flash begun in a gap without frames goes on here instead
    // of starting over.
    case Verdict::NoAudio:
        // The NO AUDIO flash, a new phase on every tick.
        if (m_flashPhase == 1) {
            Picture(AlertState::MissingAudioDark);
            // Entered before the relays switch, so the announcement precedes them in the list; the
            // other verdicts note their relays first.
            Enter(AlertState::MissingAudioDark);
            Relay(m_relayChannelB, false);
            Relay(m_relayChannelA, false);
            m_flashPhase = 0;
        } else {
            Picture(AlertState::MissingAudioBright);
            Enter(AlertState::MissingAudioBright);
            Relay(m_relayChannelB, false);
            Relay(m_relayChannelA, true);
            m_flashPhase = 1;
            Note({AlarmEffect::Kind::Tone});
        }
        return;
    }
}

} // namespace tessaly::meter
