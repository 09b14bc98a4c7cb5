// SPDX-License-Identifier: Apache-2.0
// True peak of one channel: the signal between the samples, found by oversampling four
// times (twice at 96 kHz and above, not at all from 192 kHz) with a short polyphase
// low pass. The samples themselves are the first phase, so the result is never below
// the sample peak.
#pragma once

#include <array>
#include <vector>

namespace tessaly::meter::loudness {

inline constexpr int kTruePeakTaps = 12; // per phase

class TruePeak {
public:
    explicit TruePeak(double sampleRate = 48000);
    // The largest absolute value of `count` samples and the values between them
    // (linear, 1.0 = full scale). A sample that is not finite is skipped and clears
    // what the filter holds.
    float Process(const float* samples, int count);
    void Reset();
    int Factor() const { return factor_; }

private:
    int factor_ = 4;
    // Phases 1 to factor-1; tap j multiplies the sample j places back.
    std::array<std::array<float, kTruePeakTaps>, 3> phases_{};
    // The last taps-1 samples, then the block being worked on.
    std::vector<float> buffer_;
};

} // namespace tessaly::meter::loudness
