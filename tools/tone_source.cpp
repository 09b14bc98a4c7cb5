// SPDX-License-Identifier: Apache-2.0
#include "tools/tone_source.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaly::tools {
namespace {

// Fills planar float blocks from a running sine or a decoded WAV file. Channel finds a plane by
// stepping in bytes, hence the detour through uint8_t. Both classes remember their place between
// Fill calls, as a phase or a frame index, without locking, so calls on one object must not
// overlap.
float* Channel(float* data, int channelStrideBytes, int c) {
    return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(data) +
                                    ptrdiff_t(c) * channelStrideBytes);
}

} // namespace

// Fill divides by the rate, so it is kept at 1 or more. A negative channel count becomes 0, and
// Fill then returns before touching data.
ToneSource::ToneSource(int sampleRate, int channels)
    : sampleRate_(std::max(1, sampleRate)), channels_(std::max(0, channels)) {}

void ToneSource::Fill(float* data, int channelStrideBytes, int samples, double peakDbfs,
                      double hz) {
    if (channels_ == 0 || samples <= 0) return;
    const double peak = std::pow(10.0, peakDbfs / 20.0);
    const double increment = hz / sampleRate_;
    float* first = Channel(data, channelStrideBytes, 0);
    for (int i = 0; i < samples; ++i) {
        first[i] = float(peak * std::sin(2.0 * std::numbers::pi * phase_));
        phase_ += increment;
        phase_ -= std::floor(phase_); // bounded, so precision holds over long runs
    }
    for (int c = 1; c < channels_; ++c)
        std::copy(first, first + samples, Channel(data, channelStrideBytes, c));
}

void ToneSource::FillSilence(float* data, int channelStrideBytes, int samples) const {
    if (samples <= 0) return;
    for (int c = 0; c < channels_; ++c) {
        float* ch = Channel(data, channelStrideBytes, c);
        std::fill(ch, ch + samples, 0.0f);
    }
}

WavLooper::WavLooper(WavFile wav, int outputChannels)
    : wav_(std::move(wav)), outputChannels_(std::max(0, outputChannels)), frames_(0) {
    // A hand-made WavFile may have ragged channels; only frames every channel has count.
    if (!wav_.samples.empty()) {
        frames_ = wav_.samples.front().size();
        for (const auto& ch : wav_.samples)
            frames_ = std::min<uint64_t>(frames_, ch.size());
    }
}

void WavLooper::Fill(float* data, int channelStrideBytes, int samples) {
    if (samples <= 0) return;
    const int inputChannels = int(wav_.samples.size());
    for (int c = 0; c < outputChannels_; ++c) {
        float* out = Channel(data, channelStrideBytes, c);
        if (c >= inputChannels || frames_ == 0) {
            std::fill(out, out + samples, 0.0f);
            continue;
        }
        const float* in = wav_.samples[size_t(c)].data();
        // Every channel starts from the same frame; position_ moves once, after the loop.
        uint64_t pos = position_;
        for (int done = 0; done < samples;) {
            // Copies up to the file's end, then wraps. With 5 frames, position 3 and 4 samples, it
            // copies 2, then 2 from the start, and position_ becomes 2.
            const int n = int(std::min<uint64_t>(uint64_t(samples - done), frames_ - pos));
            std::copy(in + pos, in + pos + n, out + done);
            done += n;
            pos = (pos + uint64_t(n)) % frames_;
        }
    }
    if (frames_ > 0) position_ = (position_ + uint64_t(samples)) % frames_;
}

} // namespace tessaly::tools
