// SPDX-License-Identifier: Apache-2.0
#include "tools/loud_noise.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meter/loudness/loudness_meter.h"

namespace tessaly::tools {
namespace {

// The noise the sender plays measures the loudness asked for, at any level, rate and
// channel count (channels 1 and 2 measured).
TEST(LoudNoise, MeasuresTheLoudnessAskedFor) {
    struct Case {
        int rate, channels;
        double lufs;
    };
    for (const Case& c : {Case{48000, 2, -23}, Case{48000, 2, -40}, Case{44100, 2, -16},
                          Case{48000, 1, -23}, Case{48000, 4, -30}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " +
                     std::to_string(c.lufs) + " LUFS");
        LoudNoise noise(c.rate, c.channels);
        meter::loudness::LoudnessMeter meter;
        const int frame = c.rate / 25;
        std::vector<float> planar(size_t(frame) * size_t(c.channels));
        double lowestShortTerm = 0, highestShortTerm = -100;
        for (int f = 0; f < 25 * 12; ++f) {
            noise.Fill(planar.data(), frame * 4, frame, c.lufs);
            meter.Process(planar.data(), c.channels, frame, frame * 4, c.rate);
            if (f >= 25 * 4) {
                const double s = meter.Read().shortTerm;
                lowestShortTerm = std::min(lowestShortTerm, s);
                highestShortTerm = std::max(highestShortTerm, s);
            }
        }
        EXPECT_NEAR(meter.Read().integrated, c.lufs, 0.2);
        // Steady enough for alarms on the short-term loudness.
        EXPECT_GT(lowestShortTerm, c.lufs - 0.5);
        EXPECT_LT(highestShortTerm, c.lufs + 0.5);
    }
}

} // namespace
} // namespace tessaly::tools
