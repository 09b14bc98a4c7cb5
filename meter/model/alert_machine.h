// SPDX-License-Identifier: Apache-2.0
// The alert state machine: once per level tick it classifies the source as missing,
// silent, too quiet, fine or too loud, and returns what changed (AlarmChange): the
// state's picture, the relay switches, the announcement and the tone, in the order each
// transition gives. The caller applies them (ApplyAlarmChange); a machine made with an
// AlertEffects applies them itself after each call, so tests can record them in order.
// The alarm rules (restore delay, high release, silence delay, audio hold, channels
// judged one by one) shape when a state is entered; with the rules at their defaults the machine
// behaves as it always has, tick for tick.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "common/alert_state.h"
#include "meter/model/alarm_change.h"
#include "meter/model/alert_rules.h"
#include "meter/model/peak_meter.h"

namespace tessaly::meter {

struct Thresholds {
    uint32_t okHighDb = 12;
    uint32_t okLowDb = 15;
    uint32_t lowNoDb = 36;
    uint32_t timeoutSec = 1;
};

class AlertMachine {
public:
    AlertMachine() = default;
    explicit AlertMachine(AlertEffects& effects) : effects_(&effects) {}

    // The alert part of one tick. framesSinceTick is what the capture thread counted
    // (the caller clears it when it is not 0).
    // This form judges one alert level (the loudest channel), whatever the mode.
    const AlarmChange& Tick(uint32_t framesSinceTick, bool receiving, float alertLevel);
    // The meter's tick: the loudest channel's alert level, or in `each` mode every
    // selected channel's, as the rules say.
    const AlarmChange& Tick(uint32_t framesSinceTick, bool receiving, const PeakReading& levels);
    const AlarmChange& EvaluateAlertLevel(float x);
    const AlarmChange& EvaluateChannels(const std::vector<ChannelLevel>& channels);

    // The countdowns of a fresh start (also every channel's), nothing pending.
    void ResetCountdowns();
    // New rules; a change of channels or mode starts every channel's judgement afresh.
    void SetRules(const AlertRules& rules);
    const AlertRules& Rules() const { return m_rules; }
    // The channel (1-based) whose level raised the current LOW, HIGH or NO AUDIO in
    // `each` mode; 0 when no single channel did (loudest mode, no frames, OK, no source).
    int AlarmChannel() const { return m_alarmChannel; }

    // Also read by the alert sender's thread.
    std::atomic<AlertState> m_alertState{AlertState::NoSource};
    uint32_t m_lowCountdown = 15;
    uint32_t m_missingCountdown = 20;
    int m_flashPhase = 0;
    uint32_t m_silentTicks = 0;
    Thresholds m_thresholds;
    int m_relayFound = 0;
    int m_relayChannelA = 1;
    int m_relayChannelB = 2;

    // What one level says about its channel, before the machine acts on it.
    enum class Zone : uint8_t { None, Ok, Low, High, NoAudio };
    enum class Verdict : uint8_t { Keep, Ok, Low, High, NoAudio };
    // The audio hold: whether the level fell to Low/No and has not yet stayed above it
    // for the hold, and how many ticks in a row it has been above since.
    struct Hold {
        bool gone = false;
        uint32_t aboveTicks = 0;
    };
    struct Judgement {
        uint32_t lowCountdown = 15;
        uint32_t missingCountdown = 20;
        uint32_t okTicks = 0; // OK-zone ticks while an alarm waits for the restore delay
        Zone zone = Zone::None;
        Hold hold;
    };

private:
    // Collects one call's effects; the outermost call's end applies them.
    class Collecting {
    public:
        explicit Collecting(AlertMachine& machine);
        ~Collecting();

    private:
        AlertMachine& machine_;
    };
    void Note(AlarmEffect effect) { change_.effects.push_back(effect); }
    void Picture(AlertState state) { Note({AlarmEffect::Kind::Picture, state}); }
    template <class Evaluate>
    void Step(uint32_t framesSinceTick, bool receiving, Evaluate evaluate);
    void Enter(AlertState state);
    void Relay(int channel, bool on);
    void Act(Verdict verdict);
    Verdict Judge(float x, Zone current, uint32_t& lowCountdown, uint32_t& missingCountdown,
                  uint32_t& okTicks, Hold& hold) const;
    Zone MeterZone() const;
    uint32_t MissingTicks() const;

    AlertEffects* effects_ = nullptr;
    AlarmChange change_;
    int depth_ = 0;
    AlertRules m_rules;
    // An alarm was raised and OK has not been entered since (the restore delay applies).
    bool m_restorePending = false;
    uint32_t m_okTicks = 0; // the loudest channel's restore count
    Hold m_hold;            // the loudest channel's audio hold
    int m_alarmChannel = 0;
    std::array<Judgement, kMaxRuleChannel> m_channels{};
};

} // namespace tessaly::meter
