// SPDX-License-Identifier: Apache-2.0
// Per-channel levels: the loudest selected channel against LevelMeter, each channel on
// its own, absent channels, broken samples, and the compact per-channel line.

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

#include "meter/audio/channel_levels.h"
#include "meter/audio/channel_readout.h"

using namespace tessaly::meter;

namespace {

// A planar frame; channel c holds peaks[c] at one sample and quieter noise elsewhere.
struct Frame {
    Frame(const std::vector<float>& peaks, int samples = 96, int padding = 3)
        : stride(samples + padding), data(peaks.size() * size_t(stride), 77.0f) {
        for (size_t c = 0; c < peaks.size(); ++c)
            for (int i = 0; i < samples; ++i)
                data[c * size_t(stride) + size_t(i)] =
                    i == int(c * 7 % size_t(samples)) ? -peaks[c] : peaks[c] * 0.25f;
        frame.channels = int(peaks.size());
        frame.samples = samples;
        frame.channel_stride = stride * 4;
        frame.data = data.data();
    }
    int stride;
    std::vector<float> data;
    NdiAudioFrame frame;
};

TEST(ChannelLevels, DefaultsReadExactlyAsLevelMeter) {
    // Random frames of one to four channels, one to three frames a tick, some ticks
    // without frames and some resets: the read-out text, the level and the alert level
    // of every tick match, bit for bit.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> peak(0.0f, 2.0f);
    LevelMeter reference;
    ChannelLevels levels;
    for (int tick = 0; tick < 400; ++tick) {
        const int frames = int(random() % 4);
        for (int f = 0; f < frames; ++f) {
            std::vector<float> peaks(1 + random() % 4);
            for (float& p : peaks)
                p = random() % 5 == 0 ? 0.0f : peak(random);
            Frame frame(peaks);
            reference.Measure(frame.frame, true);
            levels.Measure(frame.frame);
        }
        if (random() % 50 == 0) {
            reference.ClearHeldPeaks();
            levels.ClearHeldPeaks();
        }
        const TickReadout expected = reference.Tick();
        const ChannelTick& got = levels.Tick();
        ASSERT_EQ(got.loudest.text, expected.text) << tick;
        ASSERT_EQ(got.loudest.level, expected.level) << tick;
        ASSERT_EQ(got.loudestAlertLevel, reference.AlertLevel()) << tick;
    }
}

TEST(ChannelLevels, EachSelectedChannelOnItsOwnAndAbsentOnesSilent) {
    ChannelLevels levels;
    levels.Select(0b101100); // channels 3, 4 and 6 of a four-channel source
    Frame frame({1.0f, 1.0f, 0.5f, 0.0f});
    levels.Measure(frame.frame);
    const ChannelTick& t = levels.Tick();
    ASSERT_EQ(t.channels.size(), 3u);
    EXPECT_EQ(t.channels[0].channel, 3);
    EXPECT_NEAR(t.channels[0].level, -2.02f, 0.01f);
    EXPECT_TRUE(t.channels[1].present);
    EXPECT_EQ(t.channels[1].level, -96.0f);
    EXPECT_FALSE(t.channels[2].present);
    EXPECT_EQ(t.channels[2].peak, 0.0f);
    // The loud channels 1 and 2 are not selected: the read-out is channel 3's.
    EXPECT_EQ(t.loudest.text, "-2.0 dBu");

    // Each channel's alert level follows its own rises and falls 4 dB a tick (from 0,
    // as the read-out's does).
    EXPECT_EQ(t.channels[0].alertLevel, -4.0f);
    Frame quieter({0.0f, 0.0f, 0.25f, 0.5f});
    levels.Measure(quieter.frame);
    const ChannelTick& next = levels.Tick();
    EXPECT_EQ(next.channels[0].alertLevel, -8.0f);
    EXPECT_NEAR(next.channels[1].alertLevel, -2.02f, 0.01f);

    // When the source drops to two channels, channels 3 and 4 are absent at once.
    Frame stereo({0.5f, 0.5f});
    levels.Measure(stereo.frame);
    for (const ChannelLevel& ch : levels.Tick().channels) {
        EXPECT_FALSE(ch.present) << ch.channel;
        EXPECT_EQ(ch.level, -96.0f) << ch.channel;
    }
}

TEST(ChannelLevels, BrokenSamplesAreSkipped) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Every position, inside the vector lanes and in the tail.
    for (int count : {5, 8, 19}) {
        for (int at = 0; at < count; ++at) {
            for (float bad : {inf, -inf, nan}) {
                std::vector<float> s(size_t(count), 0.125f);
                s[size_t(count / 2)] = at == count / 2 ? 0.125f : -0.5f;
                s[size_t(at)] = bad;
                const float expected = at == count / 2 ? 0.125f : 0.5f;
                EXPECT_EQ(FinitePeak(s.data(), count), expected) << count << " " << at;
            }
        }
    }
    // A frame of nothing but infinities reads as silence, and the alert level stays finite.
    ChannelLevels levels;
    std::vector<float> samples(16, inf);
    NdiAudioFrame frame;
    frame.channels = 1;
    frame.samples = 16;
    frame.data = samples.data();
    levels.Measure(frame);
    const ChannelTick& t = levels.Tick();
    EXPECT_EQ(t.loudest.text, "-INF dBu");
    EXPECT_TRUE(std::isfinite(t.loudestAlertLevel));
}

TEST(ChannelLevels, AFrameWithoutSamplesStillTakesTheTicksReset) {
    ChannelLevels levels;
    Frame loud({1.0f, 1.0f});
    levels.Measure(loud.frame);
    EXPECT_EQ(levels.Tick().loudest.text, "4.0 dBu");
    NdiAudioFrame empty;
    empty.channels = 2;
    empty.samples = 0;
    levels.Measure(empty);
    EXPECT_EQ(levels.Tick().loudest.text, "-INF dBu");
}

TEST(ChannelReadout, LettersForTheFirstPairNumbersOtherwise) {
    auto ch = [](int channel, float peak) {
        ChannelLevel c;
        c.channel = channel;
        c.peak = peak;
        c.level = peak == 0.0f ? -96.0f : 20.0f * std::log10(peak) + 4.0f;
        return c;
    };
    struct Case {
        std::vector<ChannelLevel> channels;
        const char* text;
    } cases[] = {
        {{ch(1, 0.1f), ch(2, 0.0f)}, "L -16.0  R -INF"},
        {{ch(3, 0.1f), ch(4, 1.0f)}, "3 -16.0  4 4.0"},
        {{ch(1, 0.1f), ch(2, 0.0f), ch(3, 0.5f)}, "1 -16.0  2 -INF  3 -2.0"},
        {{ch(7, 0.0f)}, "7 -INF"},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChannelReadoutText(c.channels), c.text);
}

} // namespace
