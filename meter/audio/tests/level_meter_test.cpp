// SPDX-License-Identifier: Apache-2.0
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "meter/audio/level_meter.h"

using namespace tessaly::meter;

namespace {

// A planar frame of `channels` channels, each `samples` long, channel c filled by fill(c, i).
struct Frame {
    Frame(int channels, int samples, float (*fill)(int, int), int padding = 0)
        : stride(samples + padding), data(size_t(channels) * size_t(stride), 99.0f) {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                data[size_t(c * stride + i)] = fill(c, i);
        frame.channels = channels;
        frame.samples = samples;
        frame.channel_stride = stride * 4;
        frame.data = data.data();
    }
    int stride;
    std::vector<float> data;
    NdiAudioFrame frame;
};

TEST(LevelMeter, ReadoutOfTheHeldPeak) {
    struct Case {
        float peak;
        const char* text;
    } cases[] = {{1.0f, "4.0 dBu"},  {0.5f, "-2.0 dBu"},    {0.25f, "-8.0 dBu"},
                 {2.0f, "10.0 dBu"}, {0.001f, "-56.0 dBu"}, {0.0f, "-INF dBu"}};
    for (const auto& c : cases) {
        static float peak;
        peak = c.peak;
        Frame f(2, 100, [](int, int i) { return i == 50 ? peak : 0.0f; });
        LevelMeter m;
        m.Measure(f.frame, true);
        EXPECT_EQ(m.Tick().text, c.text) << c.peak;
    }
}

TEST(LevelMeter, PeaksPerChannelAndIntegerPeaks) {
    // Channel 1 louder; channel 0 only goes negative; padding after each channel is
    // never read (it holds 99).
    Frame f(
        2, 64, [](int c, int i) { return c == 0 ? -0.25f * float(i % 2) : (i == 3 ? 0.5f : 0.1f); },
        7);
    LevelMeter m;
    FramePeaks p = m.Measure(f.frame, true);
    EXPECT_FLOAT_EQ(p.peak[0], 0.25f);
    EXPECT_FLOAT_EQ(p.peak[1], 0.5f);
    // 0.5 x 32768 x gain, truncated: 2596 under EBU, 1638 under SMPTE.
    EXPECT_EQ(p.integerPeak[1], int32_t(0.5f * 32768.0f * kEbuReferenceGain));
    EXPECT_EQ(p.integerPeak[1], 2596);
    EXPECT_FLOAT_EQ(m.ReferenceGain(), kEbuReferenceGain);
    p = m.Measure(f.frame, false);
    EXPECT_EQ(p.integerPeak[1], 1638);
    EXPECT_EQ(p.integerPeak[0], 819);
    // The read-out takes the louder channel.
    EXPECT_EQ(m.Tick().text, "-2.0 dBu");
}

TEST(LevelMeter, IntegerPeaksAtFullScaleSamples) {
    // Integer-valued peaks as the meter bar's over indicator sees them.
    Frame f(2, 4, [](int, int) { return 1.0f; });
    LevelMeter m;
    EXPECT_EQ(m.Measure(f.frame, true).integerPeak[0], 5193);
    EXPECT_EQ(m.Measure(f.frame, false).integerPeak[0], 3276);
}

TEST(LevelMeter, MonoFramesAndEmptyFrames) {
    Frame mono(1, 10, [](int, int i) { return i == 2 ? 0.5f : 0.0f; });
    LevelMeter m;
    FramePeaks p = m.Measure(mono.frame, true);
    EXPECT_FLOAT_EQ(p.peak[0], 0.5f);
    EXPECT_FLOAT_EQ(p.peak[1], 0.5f);
    NdiAudioFrame empty;
    empty.channels = 0;
    empty.samples = 10;
    float sample = 1.0f;
    empty.data = &sample;
    m.Measure(empty, true);
    empty.channels = 2;
    empty.samples = 0;
    m.Measure(empty, true);
    EXPECT_FLOAT_EQ(m.HeldPeak(0), 0.5f); // unchanged within the interval
    // After a tick an empty frame still starts the new interval: a source that sends only
    // empty frames reads "-INF dBu", not the last level for ever.
    EXPECT_EQ(m.Tick().text, "-2.0 dBu");
    m.Measure(empty, true);
    EXPECT_EQ(m.Tick().text, "-INF dBu");
}

TEST(LevelMeter, NonFiniteSamplesAreSkipped) {
    // Wherever the broken sample sits (inside the four-lane blocks or in the tail), the
    // peak is that of the finite samples around it.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float broken : {inf, -inf, nan}) {
        for (int at : {0, 5, 17}) {
            std::vector<float> samples(19, 0.25f);
            samples[size_t(at)] = broken;
            EXPECT_FLOAT_EQ(ChannelPeak(samples.data(), int(samples.size())), 0.25f)
                << broken << " at " << at;
        }
    }
    // One +inf sample in a loud frame, then silence: the alert level stays finite and
    // falls 4 dB a tick, so the silence zone is reached.
    static float brokenSample;
    brokenSample = inf;
    Frame loud(2, 64, [](int, int i) { return i == 9 ? brokenSample : 0.5f; });
    Frame silent(2, 64, [](int, int) { return 0.0f; });
    LevelMeter m;
    m.Measure(loud.frame, true);
    EXPECT_EQ(m.Tick().text, "-2.0 dBu");
    for (int i = 0; i < 12; ++i) {
        m.Measure(silent.frame, true);
        m.Tick();
    }
    EXPECT_TRUE(std::isfinite(m.AlertLevel()));
    EXPECT_LT(m.AlertLevel(), -36.0f);
}

TEST(LevelMeter, AlertLevelRisesAtOnceAndFallsFourPerTick) {
    Frame loud(2, 10, [](int, int) { return 1.0f; });
    LevelMeter m;
    m.Measure(loud.frame, true);
    m.Tick();
    EXPECT_FLOAT_EQ(m.AlertLevel(), 4.0f);
    // Silence: the tick's level is -96 but the alert level falls only 4 dB a tick.
    Frame silent(2, 10, [](int, int) { return 0.0f; });
    for (float expected : {0.0f, -4.0f, -8.0f}) {
        m.Measure(silent.frame, true);
        EXPECT_EQ(m.Tick().level, -96.0f);
        EXPECT_FLOAT_EQ(m.AlertLevel(), expected);
    }
    // Equal to the alert level also falls.
    LevelMeter steady;
    steady.m_alertLevel = -96.0f;
    steady.Tick();
    EXPECT_FLOAT_EQ(steady.AlertLevel(), -100.0f);
    steady.Tick(); // -96 > -100: rises again
    EXPECT_FLOAT_EQ(steady.AlertLevel(), -96.0f);
}

TEST(LevelMeter, EachTickStartsANewInterval) {
    Frame loud(2, 10, [](int, int) { return 0.5f; });
    Frame quiet(2, 10, [](int, int) { return 0.25f; });
    LevelMeter m;
    m.Measure(loud.frame, true);
    m.Measure(quiet.frame, true);
    EXPECT_EQ(m.Tick().text, "-2.0 dBu"); // the louder of the interval
    m.Measure(quiet.frame, true);
    EXPECT_EQ(m.Tick().text, "-8.0 dBu"); // the interval was reset
}

} // namespace
