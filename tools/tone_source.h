// SPDX-License-Identifier: Apache-2.0
// Planar float audio for the sender: a sine tone, silence, or a looped WAV file.
// Channel c of a block starts at (uint8_t*)data + c * channelStrideBytes, as in
// NdiAudioFrame; the stride must be a multiple of sizeof(float) and hold `samples`.
#pragma once

#include "tools/wav_file.h"

#include <cstdint>

namespace tessaly::tools {

class ToneSource {
public:
    ToneSource(int sampleRate, int channels);

    // The same sine in every channel, peak 10^(peakDbfs/20); the phase carries on from
    // the previous call even when the frequency changes, so blocks join without clicks.
    void Fill(float* data, int channelStrideBytes, int samples, double peakDbfs, double hz);
    // Zeros; the tone resumes where it stopped.
    void FillSilence(float* data, int channelStrideBytes, int samples) const;

    int SampleRate() const { return sampleRate_; }
    int Channels() const { return channels_; }

private:
    int sampleRate_;
    int channels_;
    double phase_ = 0.0; // in cycles, [0, 1)
};

// Serves a WAV file's samples in order, starting again at its end, at the file's own
// sample rate. Output channel c carries input channel c when the file has one, else
// silence.
class WavLooper {
public:
    WavLooper(WavFile wav, int outputChannels);

    void Fill(float* data, int channelStrideBytes, int samples);

    int SampleRate() const { return wav_.sampleRate; }
    int Channels() const { return outputChannels_; }
    uint64_t Position() const { return position_; } // frame index of the next sample

private:
    WavFile wav_;
    int outputChannels_;
    uint64_t frames_;
    uint64_t position_ = 0;
};

} // namespace tessaly::tools
