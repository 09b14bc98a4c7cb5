// SPDX-License-Identifier: Apache-2.0
// Noise at a given loudness for the sender's "loud:LUFS:SECONDS" script segment: pink
// noise, independent in each channel, scaled so that channels 1 and 2 together (channel 1
// alone for a mono source) measure the asked LUFS. The scale is found once by measuring
// the generator itself with the meter's loudness measurement.
#pragma once

#include <cstdint>
#include <vector>

namespace tessaly::tools {

class LoudNoise {
public:
    LoudNoise(int sampleRate, int channels);
    // Planar float samples as ToneSource::Fill writes them; peaks beyond full scale are
    // clipped (above about -10 LUFS).
    void Fill(float* data, int channelStrideBytes, int samples, double lufs);
    // The loudness of the generator at gain 1 (channels 1 and 2).
    double UnitLufs() const { return unitLufs_; }

    struct Pink {
        uint32_t state;
        double b0 = 0, b1 = 0, b2 = 0;
        float Next();
    };

private:
    int sampleRate_, channels_;
    std::vector<Pink> pinks_;
    double unitLufs_ = 0;
};

} // namespace tessaly::tools
