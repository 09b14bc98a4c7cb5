// SPDX-License-Identifier: Apache-2.0
#include "tools/tone_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tessaly::tools {
namespace {

// Checks the two audio generators, ToneSource and WavLooper, by letting them fill planar blocks
// and comparing the samples. Both carry a position from one Fill to the next, so several tests
// split the output over calls and expect no seam. Block supplies the memory and reads it back,
// with this value in the gaps between channels: a write beyond the requested samples replaces it
// and PaddingIntact() reports that.
constexpr float kSentinel = 12345.0f;

// A planar block whose channels are separated by padding, so stride mistakes show.
struct Block {
    Block(int channels, int samples)
        : channels(channels), samples(samples), stride(samples + 3),
          data(size_t(channels * stride), kSentinel) {}
    float* Data() { return data.data(); }
    // Fill takes its stride in bytes, while Block counts in floats. A block of 4800 samples has a
    // stride of 4803 floats, or 19212 bytes.
    int StrideBytes() const { return stride * int(sizeof(float)); }
    // Returns a copy of the samples without the padding, so whole channels can be compared as
    // vectors.
    std::vector<float> Channel(int c) const {
        const auto begin = data.begin() + c * stride;
        return {begin, begin + samples};
    }
    bool PaddingIntact() const {
        for (int c = 0; c < channels; ++c) {
            for (int i = samples; i < stride; ++i)
                if (data[size_t(c * stride + i)] != kSentinel) return false;
        }
        return true;
    }
    // The order of these declarations matters: members are initialised in it, and the size of data
    // is computed from stride.
    int channels, samples, stride;
    std::vector<float> data;
};

float Peak(const std::vector<float>& v) {
    float p = 0;
    for (float x : v)
        p = std::max(p, std::fabs(x));
    return p;
}

TEST(ToneSource, PeakFollowsDbfsInEveryChannel) {
    struct Case {
        double dbfs;
        double peak;
    };
    // The peak is 10^(dbfs / 20), so -20 gives 0.1. The +6 case expects 1.995, which means that
    // levels above full scale are not clipped.
    for (Case c : {Case{-20, 0.1}, Case{0, 1.0}, Case{-6.020599913, 0.5}, Case{6, 1.9952623}}) {
        ToneSource tone(48000, 3);
        // At 48 samples a cycle, sample 12 falls exactly on the crest, so the measured peak can be
        // held to 1e-6.
        Block b(3, 4800);
        tone.Fill(b.Data(), b.StrideBytes(), b.samples, c.dbfs, 1000);
        EXPECT_NEAR(Peak(b.Channel(0)), c.peak, 1e-6) << c.dbfs;
        EXPECT_EQ(b.Channel(1), b.Channel(0));
        EXPECT_EQ(b.Channel(2), b.Channel(0));
        EXPECT_TRUE(b.PaddingIntact());
    }
}

TEST(ToneSource, FrequencyIsRight) {
    // 997 Hz over one second: count rising zero crossings.
    ToneSource tone(44100, 1);
    Block b(1, 44100);
    tone.Fill(b.Data(), b.StrideBytes(), b.samples, -3, 997);
    const auto s = b.Channel(0);
    int crossings = 0;
    // The crossing at sample 0 has no sample before it and is not counted; the tolerance of one
    // allows for that.
    for (size_t i = 1; i < s.size(); ++i)
        crossings += s[i - 1] < 0 && s[i] >= 0;
    EXPECT_NEAR(crossings, 997, 1);
}

TEST(ToneSource, PhaseContinuesAcrossCalls) {
    ToneSource whole(48000, 2);
    Block all(2, 1488);
    whole.Fill(all.Data(), all.StrideBytes(), all.samples, -10, 440);

    ToneSource pieces(48000, 2);
    std::vector<float> joined;
    // The pieces add up to the 1488 samples of the single call. A phase that restarted or slipped
    // at a joint would shift everything after it.
    for (int n : {1, 7, 480, 1000}) {
        Block b(2, n);
        pieces.Fill(b.Data(), b.StrideBytes(), n, -10, 440);
        const auto ch = b.Channel(1);
        joined.insert(joined.end(), ch.begin(), ch.end());
    }
    ASSERT_EQ(joined.size(), 1488u);
    for (size_t i = 0; i < joined.size(); ++i)
        ASSERT_NEAR(joined[i], all.Channel(1)[i], 1e-6) << i;
}

// A change of frequency or a stretch of silence does not reset the phase: 12 samples of
// 1 kHz at 48 kHz are a quarter cycle, so the next sample is the positive peak.
TEST(ToneSource, FrequencyChangeAndSilenceKeepPhase) {
    ToneSource tone(48000, 1);
    Block b(1, 12);
    tone.Fill(b.Data(), b.StrideBytes(), 12, 0, 1000);
    EXPECT_EQ(b.Channel(0)[0], 0.0f);

    // Silence must not advance the phase. At 1 kHz these 50 samples would move it on by 50/48 of a
    // cycle, and the next tone would start at about 0.966 instead of 1.
    Block quiet(1, 50);
    tone.FillSilence(quiet.Data(), quiet.StrideBytes(), 50);
    EXPECT_EQ(quiet.Channel(0), std::vector<float>(50, 0.0f));
    EXPECT_TRUE(quiet.PaddingIntact());

    Block next(1, 2);
    tone.Fill(next.Data(), next.StrideBytes(), 2, 0, 2000);
    EXPECT_NEAR(next.Channel(0)[0], 1.0, 1e-6);
    // From the quarter cycle, one sample at the new 2 kHz adds 2000 / 48000 of a cycle, so the new
    // frequency applies from the first step.
    EXPECT_NEAR(next.Channel(0)[1], std::sin(2 * std::numbers::pi * (0.25 + 2000.0 / 48000)), 1e-6);
}

WavFile Mono(std::vector<float> s) {
    WavFile w;
    w.sampleRate = 44100;
    w.channels = 1;
    w.samples = {std::move(s)};
    return w;
}

TEST(WavLooper, LoopsOverTheEndAndSilencesMissingChannels) {
    // The sample values count up from 1, so the output shows which position was read. The second
    // output channel has no input and must be silent.
    WavLooper looper(Mono({1, 2, 3, 4, 5}), 2);
    EXPECT_EQ(looper.SampleRate(), 44100);
    EXPECT_EQ(looper.Channels(), 2);

    Block a(2, 3);
    looper.Fill(a.Data(), a.StrideBytes(), 3);
    EXPECT_EQ(a.Channel(0), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(a.Channel(1), (std::vector<float>{0, 0, 0}));

    // The first block stopped at position 3. Thirteen more samples make 16, and 16 modulo 5 leaves
    // the position at 1.
    Block b(2, 13); // wraps more than once
    looper.Fill(b.Data(), b.StrideBytes(), 13);
    EXPECT_EQ(b.Channel(0), (std::vector<float>{4, 5, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1}));
    EXPECT_EQ(b.Channel(1), std::vector<float>(13, 0));
    EXPECT_TRUE(b.PaddingIntact());
    EXPECT_EQ(looper.Position(), 1u);
}

TEST(WavLooper, DropsExtraInputChannels) {
    WavFile w;
    w.sampleRate = 48000;
    w.channels = 3;
    w.samples = {{1, 2}, {10, 20}, {100, 200}};
    WavLooper looper(std::move(w), 2);
    Block b(2, 3);
    looper.Fill(b.Data(), b.StrideBytes(), 3);
    EXPECT_EQ(b.Channel(0), (std::vector<float>{1, 2, 1}));
    EXPECT_EQ(b.Channel(1), (std::vector<float>{10, 20, 10}));
    EXPECT_TRUE(b.PaddingIntact());
}

// Hand-made files may be empty or ragged; the looper must not read past any channel.
TEST(WavLooper, EmptyOrRaggedInput) {
    // With no channels there is nothing to loop over, and the output must be written as zeros
    // rather than left alone.
    WavLooper empty(WavFile{}, 2);
    Block a(2, 4);
    empty.Fill(a.Data(), a.StrideBytes(), 4);
    EXPECT_EQ(a.Channel(0), std::vector<float>(4, 0));
    EXPECT_EQ(a.Channel(1), std::vector<float>(4, 0));

    WavFile ragged;
    ragged.samples = {{1, 2, 3}, {7}};
    WavLooper looper(std::move(ragged), 2);
    Block b(2, 3);
    looper.Fill(b.Data(), b.StrideBytes(), 3);
    // The loop is as long as the shortest channel, here one sample, so 2 and 3 are never played
    // and the channels stay in step.
    EXPECT_EQ(b.Channel(0), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(b.Channel(1), (std::vector<float>{7, 7, 7}));
}

} // namespace
} // namespace tessaly::tools
