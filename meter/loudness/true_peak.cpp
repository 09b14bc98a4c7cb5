// SPDX-License-Identifier: Apache-2.0
#include "meter/loudness/true_peak.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaly::meter::loudness {

namespace {

constexpr int kHistory = kTruePeakTaps - 1;
// The block the filter works through at once; longer frames go in pieces.
constexpr int kChunk = 1024;
constexpr double kKaiserBeta = 5.0;

double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

double Sinc(double x) {
    if (std::fabs(x) < 1e-12) return 1.0;
    return std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

} // namespace

TruePeak::TruePeak(double sampleRate) {
    factor_ = sampleRate >= 192000 ? 1 : sampleRate >= 96000 ? 2 : 4;
    // The value `phase/factor` of a sample after the one half the taps back: a windowed
    // sinc, each phase scaled to pass a constant unchanged.
    const double half = kTruePeakTaps / 2.0;
    for (int p = 1; p < factor_; ++p) {
        auto& taps = phases_[size_t(p - 1)];
        double sum = 0;
        for (int j = 0; j < kTruePeakTaps; ++j) {
            const double u = (half - j) - 1.0 + double(p) / factor_; // time from sample j back
            const double w = std::fabs(u) >= half
                                 ? 0.0
                                 : BesselI0(kKaiserBeta * std::sqrt(1 - (u / half) * (u / half))) /
                                       BesselI0(kKaiserBeta);
            taps[size_t(j)] = float(Sinc(u) * w);
            sum += taps[size_t(j)];
        }
        for (float& t : taps)
            t = float(t / sum);
    }
    buffer_.assign(size_t(kHistory + kChunk), 0.0f);
}

void TruePeak::Reset() {
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
}

float TruePeak::Process(const float* samples, int count) {
    float peak = 0;
    float* buf = buffer_.data();
    while (count > 0) {
        const int n = std::min(count, kChunk);
        float* in = buf + kHistory;
        bool finite = true;
        for (int i = 0; i < n; ++i) {
            const float x = samples[i];
            finite = finite && std::isfinite(x);
            in[i] = x;
        }
        if (!finite) {
            // Broken samples: measured as silence, and the filter starts again after them.
            for (int i = 0; i < n; ++i)
                if (!std::isfinite(in[i])) in[i] = 0;
        }
        float m = 0;
        for (int i = 0; i < n; ++i)
            m = std::max(m, std::fabs(in[i]));
        for (int p = 1; p < factor_; ++p) {
            const auto& h = phases_[size_t(p - 1)];
            // y[i] = sum of h[j] * x[i - j]: with the taps fixed the inner loop unrolls and
            // the outer one runs in vector registers.
            for (int i = 0; i < n; ++i) {
                const float* x = in + i;
                float y = 0;
                for (int j = 0; j < kTruePeakTaps; ++j)
                    y += h[size_t(j)] * x[-j];
                m = std::max(m, std::fabs(y));
            }
        }
        peak = std::max(peak, m);
        std::copy(in + n - kHistory, in + n, buf);
        if (!finite) std::fill(buf, buf + kHistory, 0.0f);
        samples += n;
        count -= n;
    }
    return peak;
}

} // namespace tessaly::meter::loudness
