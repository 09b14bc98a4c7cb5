// SPDX-License-Identifier: Apache-2.0
// The measurement against the EBU's minimal test signals (Tech 3341 and 3342), made
// here from their definitions, and against libebur128 on programme-like noise.
#include "meter/loudness/loudness_meter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "meter/loudness/tests/test_signals.h"

namespace tessaly::meter::loudness {
namespace {

using testing::Planar;

// Feeds the signal in frames of `frame` samples (a planar buffer with a stride, as the
// runtime hands them) and calls `each` after every frame.
void Feed(LoudnessMeter& meter, const Planar& signal, int rate, int frame = 1000,
          const std::function<void(size_t end)>& each = {}) {
    // Each channel must be as long as the first, since copy_n below reads total samples from each
    // of them. A signal without channels leads to no call of Process.
    const size_t total = signal.empty() ? 0 : signal[0].size();
    const int channels = int(signal.size());
    std::vector<float> buffer;
    for (size_t start = 0; start < total; start += size_t(frame)) {
        const int n = int(std::min(total - start, size_t(frame)));
        const int stride = n + 3; // a gap between channels, as some senders leave
        // Sizes are in samples here and in bytes in the call below: a frame of 1000 has a stride
        // of 1003 samples, so channel 1 starts at index 1003 and Process is told 4012 bytes. The
        // gap is zero-filled, and the last frame may be shorter.
        buffer.assign(size_t(stride) * size_t(channels), 0.0f);
        for (int c = 0; c < channels; ++c)
            std::copy_n(signal[size_t(c)].begin() + long(start), n,
                        buffer.begin() + long(c) * stride);
        meter.Process(buffer.data(), channels, n, stride * 4, rate);
        if (each) each(start + size_t(n));
    }
}

// Reference figures from libebur128, read after the whole signal, so momentary and shortTerm are
// those of its last 400 ms and 3 s.
struct Oracle {
    double momentary, shortTerm, integrated, range, truePeakDb;
};

Oracle Libebur128(const Planar& signal, int rate, bool surround) {
    const unsigned channels = unsigned(signal.size());
    ebur128_state* st = ebur128_init(channels, unsigned(rate),
                                     EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I |
                                         EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    if (surround) {
        // The library needs to know which channel is which: surrounds weigh about 1.5 dB more in
        // the loudness sum, and the fourth, the LFE, is left out of it.
        const int map[6] = {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                            EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
        for (unsigned c = 0; c < channels && c < 6; ++c)
            ebur128_set_channel(st, c, map[c]);
    }
    std::vector<float> interleaved;
    const size_t total = signal[0].size();
    interleaved.reserve(total * channels);
    for (size_t i = 0; i < total; ++i)
        for (unsigned c = 0; c < channels; ++c)
            interleaved.push_back(signal[c][i]);
    ebur128_add_frames_float(st, interleaved.data(), total);
    Oracle o{};
    ebur128_loudness_momentary(st, &o.momentary);
    ebur128_loudness_shortterm(st, &o.shortTerm);
    ebur128_loudness_global(st, &o.integrated);
    ebur128_loudness_range(st, &o.range);
    double peak = 0;
    for (unsigned c = 0; c < channels; ++c) {
        double p = 0;
        ebur128_true_peak(st, c, &p);
        peak = std::max(peak, p);
    }
    o.truePeakDb = DbOf(peak);
    ebur128_destroy(&st);
    return o;
}

Planar FiveChannels(double seconds) {
    // L, R, C, (LFE), Ls, Rs as Tech 3341 case 6 gives them; the LFE silent.
    Planar out(6);
    testing::SineWriter w;
    const double nan = std::nan("");
    // The sum comes to -23 LUFS: as powers, 2 x 0.00158 (-28) + 0.00398 (-24) + 2 x 1.41 x 0.001
    // (surrounds at -30) is 0.00997, about the same as two front channels at -23 with 0.00501
    // each.
    w.Append(out, {-28, -28, -24, nan, -30, -30}, seconds);
    return out;
}

// A level without a value is not checked: where a signal ends on a quieter step, its last
// momentary and short-term readings are not the published figure. signal is a function, so each
// signal is built only when its case runs.
struct SteadyCase {
    std::string name;
    std::function<Planar()> signal;
    Layout layout;
    std::optional<double> momentary, shortTerm, integrated;
};

// Tech 3341 cases 1 to 6: M, S and I within +-0.1 LU.
TEST(Tech3341, StepsAndLayoutsGiveThePublishedLoudness) {
    // Gating decides the stepped cases. In 3 the whole signal averages about -24.2, which puts the
    // relative gate at -34.2, so the -36 steps drop out and -23 remains. In 4 the -72 steps
    // already fall under the absolute gate of -70. In 5 nothing drops: 40 s at -26 and 20.1 s at
    // -20 average -23.0.
    const std::vector<SteadyCase> cases = {
        {"1: -23 dBFS",
         [] {
             return testing::StereoSteps({{-23, 20}});
         },
         Layout::Plain, -23.0, -23.0, -23.0},
        {"2: -33 dBFS",
         [] {
             return testing::StereoSteps({{-33, 20}});
         },
         Layout::Plain, -33.0, -33.0, -33.0},
        {"3: -36/-23/-36",
         [] {
             return testing::StereoSteps({{-36, 10}, {-23, 60}, {-36, 10}});
         },
         Layout::Plain, std::nullopt, std::nullopt, -23.0},
        {"4: -72/-36/-23/-36/-72",
         [] {
             return testing::StereoSteps({{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}});
         },
         Layout::Plain, std::nullopt, std::nullopt, -23.0},
        {"5: -26/-20/-26",
         [] {
             return testing::StereoSteps({{-26, 20}, {-20, 20.1}, {-26, 20}});
         },
         Layout::Plain, std::nullopt, std::nullopt, -23.0},
        {"6: five channels", [] { return FiveChannels(20); }, Layout::Surround, -23.0, -23.0,
         -23.0},
    };
    for (const SteadyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Planar signal = c.signal();
        LoudnessMeter meter;
        meter.Select(~uint64_t(0), c.layout);
        Feed(meter, signal, 48000);
        const LoudnessValues v = meter.Read();
        if (c.momentary) {
            EXPECT_NEAR(v.momentary, *c.momentary, 0.1);
        }
        if (c.shortTerm) {
            EXPECT_NEAR(v.shortTerm, *c.shortTerm, 0.1);
        }
        if (c.integrated) {
            EXPECT_NEAR(v.integrated, *c.integrated, 0.1);
        }
    }
}

// Cases 9 and 12: a level that alternates within the window reads constant.
TEST(Tech3341, AlternatingLevelsReadConstantWithinTheirWindow) {
    struct Case {
        std::string name;
        double loudSeconds, quietSeconds;
        int repeats;
        double settleSeconds;
        bool shortTerm;
    };
    // The loud and quiet parts together last exactly one window, so wherever the window starts it
    // holds the same energy. In the short-term case, 1.34 s at 0.01 and 1.66 s at 0.001 over 3 s
    // give 0.00502, which is -23.0.
    for (const Case& c : {Case{"9: short-term", 1.34, 1.66, 5, 3.0, true},
                          Case{"12: momentary", 0.18, 0.22, 25, 0.4, false}}) {
        SCOPED_TRACE(c.name);
        Planar signal(2);
        testing::SineWriter w;
        for (int i = 0; i < c.repeats; ++i) {
            w.Append(signal, {-20, -20}, c.loudSeconds);
            w.Append(signal, {-30, -30}, c.quietSeconds);
        }
        LoudnessMeter meter;
        int checked = 0;
        Feed(meter, signal, 48000, 4800, [&](size_t end) {
            // Readings start only once the window is full. The extra 0.05 s falls between the 100
            // ms steps: in the momentary case 0.4 s is skipped and 0.5 s is the first one checked.
            if (double(end) / 48000 < c.settleSeconds + 0.05) return;
            const LoudnessValues v = meter.Read();
            EXPECT_NEAR(c.shortTerm ? v.shortTerm : v.momentary, -23.0, 0.1) << "at " << end;
            ++checked;
        });
        EXPECT_GT(checked, 10);
    }
}

// Tech 3342 cases 1 to 4: the loudness range within +-1 LU of the published figure,
// and within 0.1 LU of libebur128's.
TEST(Tech3342, LevelStepsGiveThePublishedRange) {
    struct Case {
        std::vector<std::pair<double, double>> steps;
        double range;
    };
    // The range runs from the 10th to the 95th percentile of the gated short-term values. In the
    // last case the mean is about -26.7, so the gate 20 LU lower, at -46.7, drops the -50 steps;
    // -35 and -20 remain, 15 apart.
    const std::vector<Case> cases = {
        {{{-20, 20}, {-30, 20}}, 10},
        {{{-20, 20}, {-15, 20}}, 5},
        {{{-40, 20}, {-20, 20}}, 20},
        {{{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const Planar signal = testing::StereoSteps(c.steps);
        LoudnessMeter meter;
        Feed(meter, signal, 48000);
        const double range = meter.Read().range;
        EXPECT_NEAR(range, c.range, 1.0);
        EXPECT_NEAR(range, Libebur128(signal, 48000, false).range, 0.1);
    }
}

// Sines whose samples miss their crests: the true peak reads the crest (the standard
// allows +0.2/-0.4 dB), the sample peak would not.
TEST(TruePeakMeasure, FindsTheCrestBetweenSamples) {
    struct Case {
        int rate;
        double hz, phase, dbfs;
    };
    // At a quarter of the rate with a phase of an eighth turn, samples land at 45, 135, 225 and
    // 315 degrees, each at 0.707 of the crest: they peak near -9 where the true peak is -6.
    const std::vector<Case> cases = {
        {48000, 997, 0, -6},    {48000, 12000, 0.785398, -6}, {48000, 16000, 0.5, -3},
        {48000, 4000, 0.3, -1}, {44100, 11025, 0.785398, -6}, {96000, 24000, 0.785398, -6},
        {48000, 1000, 0, -40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz rate, " + std::to_string(c.hz) + " Hz");
        Planar signal(2);
        testing::SineWriter w{double(c.rate), c.hz, c.phase};
        w.Append(signal, {c.dbfs, c.dbfs}, 2);
        LoudnessMeter meter;
        Feed(meter, signal, c.rate);
        const LoudnessValues v = meter.Read();
        EXPECT_LE(v.truePeakMax, c.dbfs + 0.2);
        EXPECT_GE(v.truePeakMax, c.dbfs - 0.4);
        EXPECT_NEAR(v.truePeak, v.truePeakMax, 1e-9);
    }
}

// Programme-like noise at two rates and in 5.1: every value as libebur128 gives it.
TEST(AgainstLibebur128, ProgrammeLikeNoiseAgrees) {
    struct Case {
        int rate, channels;
        Layout layout;
        int frame;
    };
    // Frame sizes such as 1601 and 1024 do not divide a 100 ms block (4800 samples at 48 kHz, 4410
    // at 44.1 kHz), so blocks must carry over from call to call.
    for (const Case& c :
         {Case{48000, 2, Layout::Plain, 1920}, Case{44100, 2, Layout::Plain, 1024},
          Case{48000, 6, Layout::Surround, 1601}, Case{48000, 1, Layout::Plain, 480}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
        const Planar signal = testing::ProgrammeLike(c.channels, 40, c.rate, 7);
        LoudnessMeter meter;
        meter.Select(~uint64_t(0), c.layout);
        // Whole 100 ms blocks, so that M and S are read where libebur128's end.
        Feed(meter, signal, c.rate, c.frame);
        const LoudnessValues v = meter.Read();
        const Oracle o = Libebur128(signal, c.rate, c.layout == Layout::Surround);
        EXPECT_NEAR(v.momentary, o.momentary, 0.05);
        EXPECT_NEAR(v.shortTerm, o.shortTerm, 0.05);
        EXPECT_NEAR(v.integrated, o.integrated, 0.05);
        EXPECT_NEAR(v.range, o.range, 0.1);
        EXPECT_NEAR(v.truePeakMax, o.truePeakDb, 0.2);
    }
}

// What starts the integration again, and what does not.
TEST(LoudnessRestart, NewSourceFormatAndSelectionStartAgain) {
    struct Case {
        std::string name;
        // Runs after the loud 10 s and before the quiet 10 s. For a changed rate or channel count
        // it does nothing, because the new format itself arrives with the quiet part.
        std::function<void(LoudnessMeter&)> between;
        int rate, channels;
        bool restarts;
        double quietLufs = -30.0;
    };
    const std::vector<Case> cases = {
        {"nothing", [](LoudnessMeter&) {}, 48000, 2, false},
        {"reset asked", [](LoudnessMeter& m) { m.RequestReset(); }, 48000, 2, true},
        {"rate changed", [](LoudnessMeter&) {}, 44100, 2, true},
        {"channels changed", [](LoudnessMeter&) {}, 48000, 4, true},
        // One channel of the two: half the energy.
        {"selection changed", [](LoudnessMeter& m) { m.Select(0b1, Layout::Plain); }, 48000, 2,
         true, -33.01},
        {"window changed", [](LoudnessMeter& m) { m.SetWindow(120'000); }, 48000, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoudnessMeter meter;
        Feed(meter, testing::StereoSteps({{-10, 10}}), 48000);
        const uint64_t generation = meter.Read().generation;
        Planar quiet = testing::StereoSteps({{-30, 10}}, c.rate);
        // With four channels the expected figure is still -30: the two added copies must not raise
        // it, while four summed channels would read about -27.
        quiet.resize(size_t(c.channels), quiet[0]);
        c.between(meter);
        Feed(meter, quiet, c.rate);
        const LoudnessValues v = meter.Read();
        if (c.restarts) {
            EXPECT_NEAR(v.integrated, c.quietLufs, 0.1);
            EXPECT_NEAR(v.truePeakMax, -30.0, 0.1);
            EXPECT_EQ(v.generation, generation + 1);
            // 10 s make 100 blocks of 100 ms: a restart drops the earlier count too.
            EXPECT_EQ(v.blocks, 100u);
        } else {
            EXPECT_GT(v.integrated, -20.0); // the loud part still counts
            EXPECT_NEAR(v.truePeakMax, -10.0, 0.1);
            EXPECT_EQ(v.generation, generation);
        }
    }
}

TEST(LoudnessRolling, WindowForgetsWhatLeftItWhileTheIntegrationKeepsIt) {
    // The last 60 s lie wholly inside the 70 s quiet part, so rolling reads -30. The integration
    // still holds both: 60 s at 0.01 and 70 s at 0.001 average 0.00515, about -22.9.
    const Planar signal = testing::StereoSteps({{-20, 60}, {-30, 70}});
    LoudnessMeter meter(60'000);
    Feed(meter, signal, 48000, 4800);
    const LoudnessValues v = meter.Read();
    EXPECT_NEAR(v.rolling, -30.0, 0.1);
    EXPECT_NEAR(v.integrated, Libebur128(signal, 48000, false).integrated, 0.05);
    EXPECT_GT(v.integrated, -25.0);
}

TEST(LoudnessRolling, WindowIsClampedToOneToSixtyMinutes) {
    for (auto [asked, used] : {std::pair<uint32_t, double>{1000, 60}, {30'000, 60}}) {
        SCOPED_TRACE(asked);
        LoudnessMeter meter(asked);
        // 50 s loud then 20 s quiet: a window under a minute would show only the quiet.
        Feed(meter, testing::StereoSteps({{-20, 50}, {-30, 20}}), 48000, 4800);
        EXPECT_GT(meter.Read().rolling, -24.0) << used;
    }
}

TEST(LoudnessSamples, BrokenSamplesCountAsSilenceAndDoNotPoisonTheFilter) {
    Planar signal = testing::StereoSteps({{-23, 20}});
    // K-weighting is a recursive filter: one NaN or infinity let into its state would spoil each
    // later output. The bad samples sit at 5 s and 6 s, so the momentary reading at 20 s shows
    // that the filter still works.
    signal[0][48000 * 5] = std::nanf("");
    signal[1][48000 * 6] = INFINITY;
    signal[1][48000 * 6 + 1] = -INFINITY;
    LoudnessMeter meter;
    Feed(meter, signal, 48000, 960);
    const LoudnessValues v = meter.Read();
    EXPECT_NEAR(v.integrated, -23.0, 0.2);
    EXPECT_NEAR(v.momentary, -23.0, 0.1);
    EXPECT_NEAR(v.truePeakMax, -23.0, 0.1);
}

TEST(LoudnessMaxima, TakingStartsTheTickMaximaAgain) {
    LoudnessMeter meter;
    Feed(meter, testing::StereoSteps({{-10, 3}}), 48000);
    const LoudnessValues loud = meter.TakeMaxima();
    EXPECT_NEAR(loud.truePeak, -10.0, 0.1);
    EXPECT_NEAR(loud.momentaryMax, -10.0, 0.1);
    Feed(meter, testing::StereoSteps({{-40, 4}}), 48000);
    const LoudnessValues after = meter.TakeMaxima();
    // The 3 s window still held loud audio at the first of these blocks.
    EXPECT_GT(after.shortTermMax, -20.0);
    // After the first quiet block the 3 s window still held 2.9 s at -10, about -10.1, and the
    // short-term maximum keeps that figure; momentary looks back only 400 ms and has long settled.
    EXPECT_NEAR(after.momentary, -40.0, 0.1);
    Feed(meter, testing::StereoSteps({{-40, 1}}), 48000);
    const LoudnessValues quiet = meter.TakeMaxima();
    EXPECT_NEAR(quiet.truePeak, -40.0, 0.1);
    EXPECT_NEAR(quiet.shortTermMax, -40.0, 0.1);
    // truePeakMax belongs to the whole integration and outlives a take, unlike truePeak.
    EXPECT_NEAR(quiet.truePeakMax, -10.0, 0.1);
    // No audio came since the last take, so there is no peak to report: -INFINITY, not the old
    // value.
    const LoudnessValues none = meter.TakeMaxima();
    EXPECT_EQ(none.truePeak, -INFINITY);
}

} // namespace
} // namespace tessaly::meter::loudness
