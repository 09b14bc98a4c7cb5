// SPDX-License-Identifier: Apache-2.0
#include "meter/loudness/k_weighting.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

namespace tessaly::meter::loudness {

namespace {
// The prototype's figures: the shelf's corner, gain and quality, and the high pass's
// corner and quality, as fitted to the published 48 kHz coefficients.
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;
} // namespace

// Bilinear transform with the corner prewarped by tan, which needs fs above twice the corner. The
// gain is 1 at 0 Hz and vh, about 1.585, at half the sample rate.
Biquad ShelfStage(double fs) {
    const double k = std::tan(std::numbers::pi * kShelfHz / fs);
    const double vh = std::pow(10.0, kShelfGainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / kShelfQ + k * k;
    return {(vh + vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - vh) / a0,
            (vh - vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
            (1.0 - k / kShelfQ + k * k) / a0};
}

// The numerator sums to zero, so a constant offset is blocked. It is not divided by a0, which
// leaves a gain of a0 at half the sample rate, about 1.005 at 48 kHz.
Biquad HighPassStage(double fs) {
    const double k = std::tan(std::numbers::pi * kHighPassHz / fs);
    const double a0 = 1.0 + k / kHighPassQ + k * k;
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / kHighPassQ + k * k) / a0};
}

KWeighting::KWeighting(double sampleRate)
    : shelf_(ShelfStage(sampleRate)), highPass_(HighPassStage(sampleRate)) {}

// The states carry over between calls, so a signal cut into pieces is filtered as in one run. The
// sum is not divided by count.
double KWeighting::SumOfSquares(const float* samples, int count) {
    // Locals, so that the compiler keeps the states in registers.
    const Biquad s = shelf_, h = highPass_;
    double s1 = s1_, s2 = s2_, t1 = t1_, t2 = t2_;
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        const double x = samples[i];
        const double y = s.b0 * x + s1;
        // s1 takes the old s2, so it must be updated before s2; the same goes for t1 and t2.
        s1 = s.b1 * x - s.a1 * y + s2;
        s2 = s.b2 * x - s.a2 * y;
        const double z = h.b0 * y + t1;
        t1 = h.b1 * y - h.a1 * z + t2;
        t2 = h.b2 * y - h.a2 * z;
        sum += z * z;
    }
    s1_ = s1;
    s2_ = s2;
    t1_ = t1;
    t2_ = t2;
    return sum;
}

void KWeighting::Reset() {
    s1_ = s2_ = t1_ = t2_ = 0;
}

bool KWeighting::Tidy() {
    bool finite = true;
    for (double* state : {&s1_, &s2_, &t1_, &t2_}) {
        if (!std::isfinite(*state)) {
            finite = false;
            *state = 0;
        } else if (std::fabs(*state) < 1e-30) {
            *state = 0;
        }
    }
    // One broken state clears the finite ones too, so the filter restarts as if from silence.
    if (!finite) Reset();
    return finite;
}

} // namespace tessaly::meter::loudness
