// SPDX-License-Identifier: Apache-2.0
// The output blocks of one frame: programme levels, the tone, the routing, saturation.

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <vector>

#include "meter/model/peak_meter.h"
#include "meter/outputs/output_mixer.h"

using namespace tessaly::meter;

namespace {

// A planar float frame; `gap` extra floats after each channel exercise the stride.
struct Frame {
    // Owns the samples that frame.data points to, so a Frame must outlive the use of its frame,
    // and a copy would still point into the original's vector.
    std::vector<float> data;
    NdiAudioFrame frame;
    // The length of the first channel is taken for all of them, so there must be at least one
    // channel and all must be equally long.
    Frame(std::vector<std::vector<float>> channels, int gap = 0) {
        const int n = int(channels[0].size());
        for (auto& c : channels) {
            data.insert(data.end(), c.begin(), c.end());
            data.insert(data.end(), size_t(gap), 99.0f);
        }
        frame.channels = int(channels.size());
        frame.samples = n;
        // Taken after the last insert, because a growing vector can move its storage.
        frame.data = data.data();
        // The stride counts bytes, 4 to a float: 64 samples with a gap of 3 give 268.
        frame.channel_stride = (n + gap) * 4;
    }
};

TEST(ToneTable, IsOnePeriodOfASine) {
    const ToneTable table = BuildToneTable();
    for (int n = 0; n < 32; ++n)
        EXPECT_NEAR(table[size_t(n)], std::sin(2 * std::numbers::pi * n / 32), 1e-15) << n;
    EXPECT_EQ(table[8], 1.0);
    EXPECT_EQ(table[24], -1.0);
    EXPECT_EQ(table[0], 0.0);
    // Negative zero equals zero in a floating-point comparison, so this holds for either sign.
    EXPECT_EQ(table[16], -0.0);
}

TEST(OutputMixer, FullVolumeAndTonePeakUnderEachReference) {
    struct Case {
        bool ebu;
        float gain;
        int16_t programme; // a sample of 1.0
        int16_t tonePeak;
    } cases[] = {{true, kEbuReferenceGain, 6553, 10386}, {false, kSmpteReferenceGain, 3284, 6553}};
    const ToneTable table = BuildToneTable();
    for (const Case& c : cases) {
        Frame f({{1.0f, -1.0f, 0.5f}, {-1.0f, 0.25f, 0.0f}});
        MixInput in{kVolumeFull, c.gain, c.ebu, false, true};
        OutputBlocks out;
        BuildOutputBlocks(f.frame, table, in, out);
        ASSERT_EQ(out.main.size(), 6u);
        EXPECT_EQ(out.main[0], c.programme);
        EXPECT_EQ(out.main[1], -c.programme);
        // Input is planar but the blocks interleave left and right: index 1 is the right channel's
        // first sample and index 2 the left channel's second, both -1.0 here.
        EXPECT_EQ(out.main[2], -c.programme);
        EXPECT_EQ(out.aux, std::vector<int16_t>(6, 0)); // no tone: Aux is silent

        std::array<int16_t, 32> tone = ToneSamples(table, c.gain);
        EXPECT_EQ(tone[8], c.tonePeak);
        EXPECT_EQ(tone[24], -c.tonePeak);
        EXPECT_EQ(tone[0], 0);
    }
    // Dim is a quarter of Full (before truncation).
    EXPECT_FLOAT_EQ(ProgrammeFactor(kVolumeDim, kEbuReferenceGain, true),
                    ProgrammeFactor(kVolumeFull, kEbuReferenceGain, true) / 4);
}

TEST(OutputMixer, RoutesToneAndProgrammeByTheAlertsOnMainFlag) {
    const ToneTable table = BuildToneTable();
    // Each sample of the ramp differs, so a shifted or repeated one shows up, and 64 samples make
    // the 32-entry tone run through twice.
    std::vector<float> ramp(64);
    for (int i = 0; i < 64; ++i)
        ramp[size_t(i)] = float(i) / 64;
    Frame f({ramp, ramp}, 3);
    const std::array<int16_t, 32> tone = ToneSamples(table, kEbuReferenceGain);
    struct Case {
        float volume;
        bool toneOn, alertsOnMain;
        // Aux follows toneOn alone, while Main changes to the tone only when alertsOnMain is set
        // as well.
        bool mainIsTone, auxIsTone;
    } cases[] = {
        {kVolumeMute, true, true, true, true},   // muted programme, but the alarm sounds
        {kVolumeFull, true, false, false, true}, // the programme stays on Main
        {kVolumeMute, false, true, false, false},
    };
    for (const Case& c : cases) {
        OutputBlocks out;
        BuildOutputBlocks(f.frame, table,
                          {c.volume, kEbuReferenceGain, true, c.toneOn, c.alertsOnMain}, out);
        const float u = ProgrammeFactor(c.volume, kEbuReferenceGain, true);
        for (int i = 0; i < 64; ++i) {
            const int16_t t = tone[size_t(i % 32)];
            // The scaled sample is cut off toward zero, not rounded: at full volume ramp[32] is
            // 0.5 and gives 3276.
            const int16_t p = int16_t(int32_t(u * ramp[size_t(i)]));
            EXPECT_EQ(out.main[size_t(2 * i)], c.mainIsTone ? t : p) << i;
            EXPECT_EQ(out.main[size_t(2 * i + 1)], c.mainIsTone ? t : p) << i;
            EXPECT_EQ(out.aux[size_t(2 * i)], c.auxIsTone ? t : 0) << i;
            EXPECT_EQ(out.aux[size_t(2 * i + 1)], c.auxIsTone ? t : 0) << i;
        }
    }
}

TEST(OutputMixer, SaturatesLoudSamplesInsteadOfWrapping) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Under this reference 4.0 still fits and gives 26214, while 5.0 reaches the 16-bit limit.
    // Larger values and the infinities stop at 32767 or -32768, and NaN becomes 0.
    Frame f({{5.0f, -5.0f, 1e30f, -inf, nan}, {5.000001f, 4.0f, 0.0f, inf, 1.0f}});
    OutputBlocks out;
    BuildOutputBlocks(f.frame, BuildToneTable(),
                      {kVolumeFull, kEbuReferenceGain, true, false, true}, out);
    // Read in pairs of left and right: 5.0 with 5.000001, -5.0 with 4.0, 1e30 with 0.0, -inf with
    // inf, and NaN with 1.0.
    const std::vector<int16_t> expected = {32767, 32767,  -32768, 26214, 32767,
                                           0,     -32768, 32767,  0,     6553};
    EXPECT_EQ(out.main, expected);
}

TEST(OutputMixer, MonoPlaysOnBothSidesAndEmptyFramesGiveEmptyBlocks) {
    Frame mono({{1.0f, 0.5f}});
    OutputBlocks out;
    BuildOutputBlocks(mono.frame, BuildToneTable(),
                      {kVolumeFull, kSmpteReferenceGain, false, false, true}, out);
    EXPECT_EQ(out.main, (std::vector<int16_t>{3284, 3284, 1642, 1642}));

    NdiAudioFrame empty;
    // The blocks still hold the mono result here, so the call has to empty them, and a tone that
    // is on must not add samples to a frame that has none.
    BuildOutputBlocks(empty, BuildToneTable(),
                      {kVolumeFull, kSmpteReferenceGain, false, true, true}, out);
    EXPECT_TRUE(out.main.empty());
    EXPECT_TRUE(out.aux.empty());
}

} // namespace
