// SPDX-License-Identifier: Apache-2.0
#include "tools/loud_noise.h"

#include <algorithm>
#include <cmath>

#include "meter/loudness/loudness_meter.h"

namespace tessaly::tools {

// Makes pink noise from one xorshift generator per channel and scales it to a requested loudness.
// The constructor seeds the generators and measures copies of the first one or two, and Fill turns
// the distance between that reading and the request into a gain. The generators keep their state
// between Fill calls, so successive blocks join without a seam.
float LoudNoise::Pink::Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const double white = (state / 4294967296.0) * 2 - 1;
    // Three leaky integrators: a spectrum falling about 3 dB an octave.
    b0 = 0.99765 * b0 + white * 0.0990460;
    b1 = 0.96300 * b1 + white * 0.2965164;
    b2 = 0.57000 * b2 + white * 1.0526913;
    return float((b0 + b1 + b2 + white * 0.1848) * 0.25);
}

LoudNoise::LoudNoise(int sampleRate, int channels)
    : sampleRate_(std::max(8000, sampleRate)), channels_(std::max(0, channels)) {
    // The multiplier is odd, so no channel gets a zero seed, on which the xorshift would stay at
    // zero for good.
    for (int c = 0; c < channels_; ++c)
        pinks_.push_back(Pink{uint32_t(0x9E3779B9u * uint32_t(c + 1))});
    // Measure a copy of the generators over ten seconds: noise this long is steady.
    const int measured = std::min(channels_, 2);
    // Without channels unitLufs_ stays 0 and Fill writes nothing.
    if (measured == 0) return;
    std::vector<Pink> copy(pinks_.begin(), pinks_.begin() + measured);
    meter::loudness::LoudnessMeter meter;
    meter.Select(0b11, meter::loudness::Layout::Plain);
    const int block = sampleRate_ / 10;
    std::vector<float> planar(size_t(block) * size_t(measured));
    for (int b = 0; b < 100; ++b) {
        for (int c = 0; c < measured; ++c)
            for (int i = 0; i < block; ++i)
                planar[size_t(c) * size_t(block) + size_t(i)] = copy[size_t(c)].Next();
        meter.Process(planar.data(), measured, block, block * 4, sampleRate_);
    }
    unitLufs_ = meter.Read().integrated;
}

void LoudNoise::Fill(float* data, int channelStrideBytes, int samples, double lufs) {
    // A request 6 below unitLufs_ gives a gain of about 0.5.
    const float gain = float(std::pow(10.0, (lufs - unitLufs_) / 20.0));
    for (int c = 0; c < channels_; ++c) {
        float* ch = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(data) +
                                             ptrdiff_t(c) * channelStrideBytes);
        for (int i = 0; i < samples; ++i)
            ch[i] = std::clamp(pinks_[size_t(c)].Next() * gain, -1.0f, 1.0f);
    }
}

} // namespace tessaly::tools
