// SPDX-License-Identifier: Apache-2.0
// The K-weighting of loudness measurement: a high shelf (the head's effect) followed by
// a high pass, each a biquad designed for the sample rate from the analogue prototype,
// so that every rate gets the same curve the 48 kHz coefficients describe.
#pragma once

namespace tessaly::meter::loudness {

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

Biquad ShelfStage(double sampleRate);
Biquad HighPassStage(double sampleRate);

// Both stages for one channel, transposed direct form II in double precision: the high
// pass's poles sit so near the unit circle that single precision drifts.
class KWeighting {
public:
    explicit KWeighting(double sampleRate = 48000);
    // Filters `count` samples and returns the sum of the squares of the output.
    double SumOfSquares(const float* samples, int count);
    void Reset();
    // After long silence the states decay towards subnormal numbers, which are slow:
    // call now and then to set such states to zero (and any broken state as well).
    // Returns false when a state was not finite (the input held NaN or infinity).
    bool Tidy();

private:
    Biquad shelf_, highPass_;
    double s1_ = 0, s2_ = 0, t1_ = 0, t2_ = 0;
};

} // namespace tessaly::meter::loudness
