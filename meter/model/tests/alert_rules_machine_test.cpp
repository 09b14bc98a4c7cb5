// SPDX-License-Identifier: Apache-2.0
// The alarm rules in the alert machine, driven by level sequences one level tick
// (280 ms) at a time.

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "meter/model/alert_machine.h"
#include "meter/model/peak_meter.h"

using namespace tessaly::meter;
using tessaly::AlertState;

namespace {

constexpr AlertState kNoSource = AlertState::NoSource, kDark = AlertState::MissingAudioDark,
                     kBright = AlertState::MissingAudioBright, kLow = AlertState::LowAudio,
                     kOk = AlertState::AudioOk, kHigh = AlertState::HighAudio;

class Effects : public AlertEffects {
public:
    void ShowStatePicture(AlertState s) override { log += "P" + std::to_string(int(s)); }
    void SwitchRelay(int channel, bool on) override {
        log += "R" + std::to_string(channel) + (on ? "+" : "-");
    }
    void BroadcastAlertState() override { log += "B"; }
    void StartToneBurst() override { log += "T"; }
    void ClearHeldPeaks() override {}
    std::string log;
};

struct Meter {
    explicit Meter(AlertRules rules = {}) : machine(effects) {
        machine.m_relayFound = 1;
        machine.ResetCountdowns();
        machine.SetRules(rules);
    }
    // One tick with frames; one alert level per selected channel (the loudest counts in
    // loudest mode). Returns the state after the tick.
    AlertState Tick(std::vector<float> alertLevels) {
        PeakReading t;
        t.alertLevel = -1000.0f;
        int channel = 0;
        for (int c = 1; c <= 64; ++c) {
            if (!(machine.Rules().channels >> (c - 1) & 1)) continue;
            ChannelLevel ch;
            ch.channel = c;
            ch.alertLevel =
                size_t(channel) < alertLevels.size() ? alertLevels[size_t(channel)] : -96.0f;
            t.alertLevel = std::max(t.alertLevel, ch.alertLevel);
            t.channels.push_back(ch);
            ++channel;
        }
        machine.Tick(1, true, t);
        return machine.m_alertState;
    }
    // Ticks until `state` or `limit`; returns how many ticks it took.
    int TicksUntil(AlertState state, std::vector<float> levels, int limit = 3000) {
        int n = 0;
        while (machine.m_alertState != state && n < limit) {
            Tick(levels);
            ++n;
        }
        return n;
    }
    Effects effects;
    AlertMachine machine;
};

AlertRules Rules(std::initializer_list<std::pair<const char*, const char*>> set) {
    AlertRules r;
    for (const auto& [key, value] : set)
        EXPECT_EQ(SetAlertRule(r, key, value), "") << key;
    return r;
}

TEST(AlertRulesMachine, DefaultRulesThroughThePeakMeterMatchTheTwoChannelLaw) {
    // The meter's path (the peak meter's reading feeding the machine's rule tick) against
    // the alert level of the law written out for channels 1 and 2, on random audio with
    // gaps and lost sources: every effect in the same order on every tick.
    std::mt19937 random(11);
    struct {
        float held = 0.0f, alert = 0.0f;
        bool reset = false;
    } level;
    PeakMeter channels;
    Meter oldPath, newPath;
    oldPath.machine.m_thresholds.timeoutSec = newPath.machine.m_thresholds.timeoutSec = 2;
    for (int tick = 0; tick < 3000; ++tick) {
        const int regime = (tick / 40) % 5; // loud, fine, quiet, silent, mixed
        const uint32_t frames = random() % 9 == 0 ? 0 : 1 + random() % 2;
        for (uint32_t f = 0; f < frames; ++f) {
            const float scale[] = {3.0f, 0.5f, 0.02f, 0.0f, float(random() % 100) / 50.0f};
            std::vector<float> samples(2 * 64);
            for (float& s : samples)
                s = scale[regime] * float(int(random() % 2001) - 1000) / 1000.0f;
            NdiAudioFrame frame;
            frame.channels = 2;
            frame.samples = 64;
            frame.data = samples.data();
            if (level.reset) level.held = 0.0f, level.reset = false;
            for (int c = 0; c < 2; ++c)
                level.held = std::max(level.held, ChannelPeak(samples.data() + 64 * c, 64));
            channels.Process(frame, true);
        }
        const bool receiving = (tick / 300) % 4 != 3;
        const float lawLevel = level.held == 0.0f ? -96.0f : 20.0f * std::log10(level.held) + 4.0f;
        level.alert = lawLevel > level.alert ? lawLevel : level.alert - 4.0f;
        level.reset = true;
        oldPath.machine.Tick(frames, receiving, level.alert);
        newPath.machine.Tick(frames, receiving, channels.Read());
        ASSERT_EQ(newPath.effects.log, oldPath.effects.log) << "tick " << tick;
    }
    EXPECT_NE(oldPath.effects.log.find("T"), std::string::npos); // NO AUDIO was reached
}

TEST(AlertRulesMachine, RuleCases) {
    struct Step {
        std::vector<float> levels;
        int ticks;
        AlertState state; // after those ticks
        int alarmChannel = 0;
    };
    struct Case {
        const char* name;
        AlertRules rules;
        std::vector<Step> steps;
    } cases[] = {
        {"restore delay holds OK back, an alarm tick restarts it",
         Rules({{"restore_delay", "2"}}), // 2 s: 8 ticks (7.1, rounded up)
         {{{0}, 1, kOk},
          {{-20}, 6, kLow},
          {{0}, 7, kLow},
          {{-20}, 1, kLow},
          {{0}, 7, kLow},
          {{0}, 1, kOk}}},
        {"restore delay after HIGH",
         Rules({{"restore_delay", "1"}}), // 4 ticks
         {{{13}, 1, kHigh}, {{0}, 3, kHigh}, {{0}, 1, kOk}}},
        {"no restore delay from a new source", Rules({{"restore_delay", "300"}}), {{{0}, 1, kOk}}},
        {"a steady level over OK/High flips HIGH/OK by default",
         {},
         {{{12.5f}, 1, kHigh}, {{8.5f}, 1, kOk}, {{12.5f}, 1, kHigh}, {{8.5f}, 1, kOk}}},
        {"high release holds HIGH until the level falls below OK/High minus the release",
         Rules({{"high_release", "6"}}),
         {{{12.5f}, 1, kHigh},
          {{8.5f}, 1, kHigh},
          {{12.5f}, 1, kHigh},
          {{6.01f}, 1, kHigh},
          {{6.0f}, 1, kOk},
          {{8.5f}, 1, kOk}}},
        {"a long silence delay replaces the timeout",
         Rules({{"no_audio_after", "120"}}), // 120 x 25 / 7 = 428 ticks
         {{{0}, 1, kOk}, {{-50}, 427, kOk}, {{-50}, 1, kBright}, {{-50}, 1, kDark}}},
        {"loudest: a dead left leg reads OK", {}, {{{-96, 0}, 30, kOk}}},
        {"each: a dead left leg is NO AUDIO naming channel 1",
         Rules({{"channel_mode", "each"}}),
         {{{0, 0}, 1, kOk},
          {{-96, 0}, 5, kOk},
          {{-96, 0}, 1, kBright, 1},
          {{-96, 0}, 1, kDark, 1},
          {{0, 0}, 1, kOk, 0}}},
        {"each: HIGH on one channel beats LOW on another, NO AUDIO beats both",
         Rules({{"channel_mode", "each"}, {"channels", "1-3"}}),
         {{{0, 0, 0}, 1, kOk},
          {{-20, 13, 0}, 6, kHigh, 2},
          {{-20, 0, 0}, 1, kLow, 1},
          {{-20, 13, -50}, 5, kHigh, 2},
          {{-20, 13, -50}, 1, kBright, 3}}},
        {"each: an absent channel is silent",
         Rules({{"channel_mode", "each"}, {"channels", "1-3"}}),
         {{{0, 0}, 19, kOk}, {{0, 0}, 1, kBright, 3}}},
        {"each: restore delay per channel",
         Rules({{"channel_mode", "each"}, {"restore_delay", "1"}}),
         {{{0, 0}, 1, kOk}, {{0, 13}, 1, kHigh, 2}, {{0, 0}, 3, kHigh, 2}, {{0, 0}, 1, kOk}}},
    };
    for (const auto& c : cases) {
        Meter m(c.rules);
        int tick = 0;
        for (const Step& s : c.steps) {
            for (int i = 0; i < s.ticks; ++i, ++tick)
                m.Tick(s.levels);
            ASSERT_EQ(m.machine.m_alertState.load(), s.state) << c.name << ", tick " << tick;
            EXPECT_EQ(m.machine.AlarmChannel(), s.alarmChannel) << c.name << ", tick " << tick;
        }
    }
}

TEST(AlertRulesMachine, NoAudioKeepsFlashingWhileTheRestoreDelayRuns) {
    Meter m(Rules({{"restore_delay", "1"}}));
    m.Tick({0});
    EXPECT_EQ(m.TicksUntil(kBright, {-50}), 6);
    m.effects.log.clear();
    // Three good ticks: the flash, its relay and its tone go on; the fourth clears it.
    EXPECT_EQ(m.Tick({0}), kDark);
    EXPECT_EQ(m.Tick({0}), kBright);
    EXPECT_EQ(m.Tick({0}), kDark);
    EXPECT_EQ(m.effects.log, "P1BR2-R1-P2BR2-R1+TP1BR2-R1-");
    m.effects.log.clear();
    EXPECT_EQ(m.Tick({0}), kOk);
    EXPECT_EQ(m.effects.log, "P4R2+B");
}

TEST(AlertRulesMachine, RestoreDelayRestartsAfterTicksWithoutFramesAndEndsWithTheSource) {
    Meter m(Rules({{"restore_delay", "1"}}));
    m.Tick({0});
    m.TicksUntil(kLow, {-20});
    m.Tick({0});
    m.Tick({0});
    m.machine.Tick(0, true, -96.0f); // a tick without audio frames
    m.Tick({0});
    m.Tick({0});
    m.Tick({0});
    EXPECT_EQ(m.machine.m_alertState.load(), kLow);
    EXPECT_EQ(m.Tick({0}), kOk);

    // The source is lost during LOW: when it is back, OK comes at once.
    m.TicksUntil(kLow, {-20});
    m.machine.Tick(1, false, -20.0f);
    EXPECT_EQ(m.machine.m_alertState.load(), kNoSource);
    EXPECT_EQ(m.Tick({0}), kOk);
}

TEST(AlertRulesMachine, ChannelsThreeAndFourOfAFourChannelSource) {
    // Programme on channels 3 and 4 only, through the real level measurement.
    auto run = [](AlertRules rules) {
        PeakMeter levels;
        levels.Select(rules.channels);
        Meter m(rules);
        std::vector<float> samples(4 * 48, 0.0f);
        for (int i = 0; i < 48; ++i)
            samples[size_t(2 * 48 + i)] = samples[size_t(3 * 48 + i)] = 0.3f;
        NdiAudioFrame frame;
        frame.channels = 4;
        frame.samples = 48;
        frame.data = samples.data();
        for (int tick = 0; tick < 40; ++tick) {
            levels.Process(frame, true);
            m.machine.Tick(1, true, levels.Read());
        }
        return m.machine.m_alertState.load();
    };
    EXPECT_EQ(run({}), kDark); // channels 1-2: flashing NO AUDIO
    EXPECT_EQ(run(Rules({{"channels", "3-4"}})), kOk);
    EXPECT_EQ(run(Rules({{"channels", "3-4"}, {"channel_mode", "each"}})), kOk);
    const AlertState each = run(Rules({{"channels", "1-4"}, {"channel_mode", "each"}}));
    EXPECT_TRUE(each == kBright || each == kDark);
}

// A dead line that clicks: -10 dBFS programme for 10 ticks, then digital silence with a
// 20 ms click at -6 dBFS every 14 ticks (4 s) from tick 22 to 134, once the alert level
// has fallen into the silence zone; programme again from tick 150. Through the real level
// measurement, so each click holds the alert level above Low/No for 9 ticks as it falls.
struct ClickingLine {
    PeakMeter levels;
    std::vector<float> samples = std::vector<float>(2 * 960, 0.0f);
    PeakReading Tick(int tick, bool clicks) {
        float peak = tick < 10 || tick >= 150 ? 0.316f : 0.0f;
        if (clicks && tick >= 22 && tick < 140 && (tick - 22) % 14 == 0) peak = 0.5f;
        std::fill(samples.begin(), samples.end(), 0.0f);
        samples[100] = samples[960 + 100] = peak;
        NdiAudioFrame frame;
        frame.channels = 2;
        frame.samples = 960;
        frame.data = samples.data();
        levels.Process(frame, true);
        return levels.Read();
    }
};

TEST(AlertRulesMachine, AudioHoldCountsClicksOnADeadLineAsSilence) {
    struct Case {
        const char* name;
        const char* hold; // audio_hold; "0": off
        const char* mode;
        bool clicks;
        int noAudioTick; // the first MissingAudioBright; -1: none before the programme
        int okAgainTick; // the first OK once the programme is back at tick 150
    };
    // Without clicks NO AUDIO comes at tick 43 (the level reaches the silence zone at
    // tick 15, then 28 ticks for 8 s); with the hold the clicks change nothing, and the
    // programme counts as back on its 11th tick (3 s).
    const Case cases[] = {
        {"silence, no hold", "0", "loudest", false, 43, 150},
        {"clicks, no hold: every click restarts the countdown", "0", "loudest", true, -1, 150},
        {"clicks, a hold shorter than a click lasts on the meter", "0.5", "loudest", true, -1, 150},
        {"clicks, hold 3 s: silence as without them", "3", "loudest", true, 43, 160},
        {"silence, hold 3 s", "3", "loudest", false, 43, 160},
        {"clicks, hold 3 s, each channel judged", "3", "each", true, 43, 160},
    };
    for (const Case& c : cases) {
        Meter m(Rules({{"no_audio_after", "8"}, {"audio_hold", c.hold}, {"channel_mode", c.mode}}));
        ClickingLine line;
        int noAudio = -1, okAgain = -1;
        std::string states;
        for (int tick = 0; tick < 175; ++tick) {
            m.machine.Tick(1, true, line.Tick(tick, c.clicks));
            const AlertState s = m.machine.m_alertState;
            states += char('0' + int(s));
            if (s == kBright && noAudio < 0) noAudio = tick;
            if (s == kOk && tick >= 150 && okAgain < 0) okAgain = tick;
            // Once NO AUDIO flashes, a click within the hold does not stop it.
            if (noAudio >= 0 && tick < 150) {
                EXPECT_TRUE(s == kBright || s == kDark) << c.name << ", tick " << tick;
            }
        }
        SCOPED_TRACE(states);
        EXPECT_EQ(noAudio, c.noAudioTick) << c.name;
        EXPECT_EQ(okAgain, c.okAgainTick) << c.name;
    }
}

} // namespace
