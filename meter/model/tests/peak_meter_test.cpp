// SPDX-License-Identifier: Apache-2.0
// The held-peak law: frames held per judged channel, one reading a tick, a new interval
// after each, the meter bar's peaks of channels 1 and 2, broken samples skipped.

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

#include "meter/model/channel_readout.h"
#include "meter/model/peak_meter.h"

using namespace tessaly::meter;

namespace {

// A planar frame of `channels` channels, each `samples` long, channel c filled by
// fill(c, i); padding after each channel holds 99 and must never be read.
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
    // Channel c holds -peaks[c] at one sample and a quarter of it elsewhere.
    explicit Frame(const std::vector<float>& peaks, int samples = 96, int padding = 3)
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

TEST(PeakMeter, ReadingOfTheHeldPeak) {
    struct Case {
        float peak;
        std::optional<double> dbu;
    } cases[] = {{1.0f, 4.0},     {0.5f, -2.02}, {0.25f, -8.04},      {2.0f, 10.02},
                 {0.001f, -56.0}, {0.1f, -16.0}, {0.0f, std::nullopt}};
    for (const auto& c : cases) {
        static float peak;
        peak = c.peak;
        Frame f(2, 100, [](int, int i) { return i == 50 ? peak : 0.0f; });
        PeakMeter m;
        m.Process(f.frame, true);
        const PeakReading& r = m.Read();
        ASSERT_EQ(r.PeakDbu().has_value(), c.dbu.has_value()) << c.peak;
        if (c.dbu) {
            EXPECT_NEAR(*r.PeakDbu(), *c.dbu, 0.01) << c.peak;
        } else {
            EXPECT_EQ(r.level, kSilenceDbu);
        }
    }
}

TEST(PeakMeter, BarPeaksPerChannelAndIntegerPeaks) {
    // Channel 1 louder; channel 0 only goes negative; the padding is never read.
    Frame f(
        2, 64, [](int c, int i) { return c == 0 ? -0.25f * float(i % 2) : (i == 3 ? 0.5f : 0.1f); },
        7);
    PeakMeter m;
    FramePeaks p = m.Process(f.frame, true);
    EXPECT_FLOAT_EQ(p.peak[0], 0.25f);
    EXPECT_FLOAT_EQ(p.peak[1], 0.5f);
    // 0.5 x 32768 x gain, truncated: 2596 under EBU, 1638 under SMPTE.
    EXPECT_EQ(p.integerPeak[1], int32_t(0.5f * 32768.0f * kEbuReferenceGain));
    EXPECT_EQ(p.integerPeak[1], 2596);
    EXPECT_FLOAT_EQ(m.ReferenceGain(), kEbuReferenceGain);
    p = m.Process(f.frame, false);
    EXPECT_EQ(p.integerPeak[1], 1638);
    EXPECT_EQ(p.integerPeak[0], 819);
    EXPECT_FLOAT_EQ(m.ReferenceGain(), kSmpteReferenceGain);
    // The reading takes the louder channel.
    EXPECT_NEAR(*m.Read().PeakDbu(), -2.02, 0.01);

    // Full-scale samples as the bar's over indicator sees them.
    Frame full(2, 4, [](int, int) { return 1.0f; });
    EXPECT_EQ(m.Process(full.frame, true).integerPeak[0], 5193);
    EXPECT_EQ(m.Process(full.frame, false).integerPeak[0], 3276);
}

TEST(PeakMeter, BarShowsChannelsOneAndTwoWhateverIsJudged) {
    PeakMeter m;
    m.Select(0b1100);
    Frame f({0.5f, 0.25f, 0.1f, 0.1f});
    FramePeaks p = m.Process(f.frame, true);
    EXPECT_FLOAT_EQ(p.peak[0], 0.5f);
    EXPECT_FLOAT_EQ(p.peak[1], 0.25f);
    EXPECT_EQ(m.HeldPeak(0), 0.0f) << "channel 1 is not judged";
    EXPECT_FLOAT_EQ(m.HeldPeak(2), 0.1f);
}

TEST(PeakMeter, MonoFramesAndEmptyFrames) {
    Frame mono(1, 10, [](int, int i) { return i == 2 ? 0.5f : 0.0f; });
    PeakMeter m;
    FramePeaks p = m.Process(mono.frame, true);
    EXPECT_FLOAT_EQ(p.peak[0], 0.5f);
    EXPECT_FLOAT_EQ(p.peak[1], 0.5f);
    NdiAudioFrame empty;
    empty.channels = 0;
    empty.samples = 10;
    float sample = 1.0f;
    empty.data = &sample;
    m.Process(empty, true);
    empty.channels = 2;
    empty.samples = 0;
    m.Process(empty, true);
    EXPECT_FLOAT_EQ(m.HeldPeak(0), 0.5f); // unchanged within the interval
    // After a tick an empty frame still starts the new interval: a source that sends only
    // empty frames reads silence, not the last level for ever.
    EXPECT_NEAR(*m.Read().PeakDbu(), -2.02, 0.01);
    m.Process(empty, true);
    EXPECT_FALSE(m.Read().PeakDbu().has_value());
}

TEST(PeakMeter, NonFiniteSamplesAreSkipped) {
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
                EXPECT_EQ(ChannelPeak(s.data(), count), expected) << count << " " << at;
            }
        }
    }
    // One +inf sample in a loud frame, then silence: the alert level stays finite and
    // falls 4 dB a tick, so the silence zone is reached.
    static float brokenSample;
    brokenSample = inf;
    Frame loud(2, 64, [](int, int i) { return i == 9 ? brokenSample : 0.5f; });
    Frame silent(2, 64, [](int, int) { return 0.0f; });
    PeakMeter m;
    m.Process(loud.frame, true);
    EXPECT_NEAR(*m.Read().PeakDbu(), -2.02, 0.01);
    float alert = 0.0f;
    for (int i = 0; i < 12; ++i) {
        m.Process(silent.frame, true);
        alert = m.Read().alertLevel;
    }
    EXPECT_TRUE(std::isfinite(alert));
    EXPECT_LT(alert, -36.0f);
    // A frame of nothing but infinities reads as silence.
    std::vector<float> samples(16, inf);
    NdiAudioFrame frame;
    frame.channels = 1;
    frame.samples = 16;
    frame.data = samples.data();
    m.Process(frame, true);
    EXPECT_FALSE(m.Read().PeakDbu().has_value());
}

TEST(PeakMeter, AlertLevelRisesAtOnceAndFallsFourPerTick) {
    Frame loud(2, 10, [](int, int) { return 1.0f; });
    Frame silent(2, 10, [](int, int) { return 0.0f; });
    PeakMeter m;
    m.Process(loud.frame, true);
    EXPECT_FLOAT_EQ(m.Read().alertLevel, 4.0f);
    // Silence: the tick's level is -96 but the alert level falls only 4 dB a tick, down
    // to -96; a level equal to the alert level also falls, and rises again after.
    std::vector<float> alerts;
    for (int i = 0; i < 27; ++i) {
        m.Process(silent.frame, true);
        const PeakReading& r = m.Read();
        EXPECT_EQ(r.level, kSilenceDbu);
        alerts.push_back(r.alertLevel);
    }
    EXPECT_FLOAT_EQ(alerts[0], 0.0f);
    EXPECT_FLOAT_EQ(alerts[2], -8.0f);
    EXPECT_FLOAT_EQ(alerts[24], -96.0f);
    EXPECT_FLOAT_EQ(alerts[25], -100.0f);
    EXPECT_FLOAT_EQ(alerts[26], -96.0f);
}

TEST(PeakMeter, SteadyToneReadsTheSameEveryTickWhileTheAlertLevelAlternates) {
    // The read-out is the held peak: steady. The alert level settles into -16 / -20 (a
    // level equal to it falls). Four channels, 1 and 2 loud, 3 and 4 judged.
    PeakMeter m;
    m.Select(0b1100);
    Frame f({0.5f, 0.5f, 0.1f, 0.1f});
    std::vector<float> alerts;
    for (int tick = 0; tick < 10; ++tick) {
        m.Process(f.frame, true);
        const PeakReading& r = m.Read();
        ASSERT_TRUE(r.PeakDbu().has_value());
        EXPECT_NEAR(*r.PeakDbu(), -16.0, 0.01) << tick;
        alerts.push_back(r.alertLevel);
    }
    EXPECT_NEAR(alerts[8], -20.0f, 0.01f);
    EXPECT_NEAR(alerts[9], -16.0f, 0.01f);
}

TEST(PeakMeter, EachTickStartsANewInterval) {
    Frame loud(2, 10, [](int, int) { return 0.5f; });
    Frame quiet(2, 10, [](int, int) { return 0.25f; });
    PeakMeter m;
    m.Process(loud.frame, true);
    m.Process(quiet.frame, true);
    EXPECT_NEAR(*m.Read().PeakDbu(), -2.02, 0.01); // the louder of the interval
    m.Process(quiet.frame, true);
    EXPECT_NEAR(*m.Read().PeakDbu(), -8.04, 0.01); // the interval was reset
    // Reset clears what is held at once.
    m.Process(loud.frame, true);
    m.Reset();
    EXPECT_FALSE(m.Read().PeakDbu().has_value());
}

// The law as first written for channels 1 and 2: the louder held peak of the two (a mono
// frame's one channel for both), its level, and the alert level.
struct TwoChannelLaw {
    float held = 0.0f, alert = 0.0f;
    bool reset = false;
    void Process(const std::vector<float>& peaks) {
        if (reset) held = 0.0f, reset = false;
        for (size_t c = 0; c < std::min<size_t>(2, peaks.size()); ++c)
            held = std::max(held, peaks[c]);
    }
    void Clear() { held = 0.0f; }
    float Level() const { return held == 0.0f ? -96.0f : 20.0f * std::log10(held) + 4.0f; }
    void Read() {
        const float level = Level();
        alert = level > alert ? level : alert - 4.0f;
        reset = true;
    }
};

TEST(PeakMeter, DefaultChoiceFollowsTheTwoChannelLaw) {
    // Random frames of one to four channels, none to three a tick, some resets: the
    // reading of the default choice (channels 1 and 2) matches the law bit for bit.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> peak(0.0f, 2.0f);
    TwoChannelLaw law;
    PeakMeter m;
    for (int tick = 0; tick < 400; ++tick) {
        const int frames = int(random() % 4);
        for (int f = 0; f < frames; ++f) {
            std::vector<float> peaks(1 + random() % 4);
            for (float& p : peaks)
                p = random() % 5 == 0 ? 0.0f : peak(random);
            Frame frame(peaks);
            law.Process(peaks);
            m.Process(frame.frame, true);
        }
        if (random() % 50 == 0) {
            law.Clear();
            m.Reset();
        }
        const float expectedLevel = law.Level();
        law.Read();
        const PeakReading& got = m.Read();
        ASSERT_EQ(got.level, expectedLevel) << tick;
        ASSERT_EQ(got.alertLevel, law.alert) << tick;
    }
}

TEST(PeakMeter, EachJudgedChannelOnItsOwnAndAbsentOnesSilent) {
    PeakMeter m;
    m.Select(0b101100); // channels 3, 4 and 6 of a four-channel source
    Frame frame({1.0f, 1.0f, 0.5f, 0.0f});
    m.Process(frame.frame, true);
    const PeakReading& t = m.Read();
    ASSERT_EQ(t.channels.size(), 3u);
    EXPECT_EQ(t.channels[0].channel, 3);
    EXPECT_NEAR(t.channels[0].level, -2.02f, 0.01f);
    EXPECT_TRUE(t.channels[1].present);
    EXPECT_EQ(t.channels[1].level, -96.0f);
    EXPECT_FALSE(t.channels[2].present);
    EXPECT_EQ(t.channels[2].peak, 0.0f);
    // The loud channels 1 and 2 are not judged: the reading is channel 3's.
    EXPECT_NEAR(*t.PeakDbu(), -2.02, 0.01);

    // Each channel's alert level follows its own rises and falls 4 dB a tick (from 0,
    // as the reading's does).
    EXPECT_EQ(t.channels[0].alertLevel, -4.0f);
    Frame quieter({0.0f, 0.0f, 0.25f, 0.5f});
    m.Process(quieter.frame, true);
    const PeakReading& next = m.Read();
    EXPECT_EQ(next.channels[0].alertLevel, -8.0f);
    EXPECT_NEAR(next.channels[1].alertLevel, -2.02f, 0.01f);

    // When the source drops to two channels, channels 3 and 4 are absent at once.
    Frame stereo({0.5f, 0.5f});
    m.Process(stereo.frame, true);
    for (const ChannelLevel& ch : m.Read().channels) {
        EXPECT_FALSE(ch.present) << ch.channel;
        EXPECT_EQ(ch.level, -96.0f) << ch.channel;
    }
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
