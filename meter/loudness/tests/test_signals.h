// SPDX-License-Identifier: Apache-2.0
// Signals for the loudness tests, made from their definitions: steady sines at a peak
// level in dBFS, level steps, noise shaped towards pink, all planar float.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tessaly::meter::loudness::testing {

using Planar = std::vector<std::vector<float>>; // one vector per channel

inline double Amplitude(double dbfs) {
    return std::pow(10.0, dbfs / 20.0);
}

// Appends `seconds` of a sine of peak level `dbfs` to every channel listed in `levels`
// (nan in levels: that channel silent), keeping the phase running across calls.
struct SineWriter {
    double rate = 48000, hz = 1000, phase = 0;
    void Append(Planar& out, const std::vector<double>& dbfs, double seconds) {
        const size_t n = size_t(std::lround(seconds * rate));
        if (out.size() < dbfs.size()) out.resize(dbfs.size());
        std::vector<double> gain;
        for (double d : dbfs)
            gain.push_back(std::isnan(d) ? 0.0 : Amplitude(d));
        for (auto& channel : out)
            channel.reserve(channel.size() + n);
        for (size_t i = 0; i < n; ++i) {
            const double s = std::sin(phase);
            phase += 2 * std::numbers::pi * hz / rate;
            for (size_t c = 0; c < dbfs.size(); ++c)
                out[c].push_back(float(gain[c] * s));
        }
    }
};

// Steps of a stereo 1 kHz sine: {dBFS, seconds} in turn.
inline Planar StereoSteps(const std::vector<std::pair<double, double>>& steps,
                          double rate = 48000) {
    Planar out(2);
    SineWriter w{rate};
    for (auto [dbfs, seconds] : steps)
        w.Append(out, {dbfs, dbfs}, seconds);
    return out;
}

// Noise with a falling spectrum (three leaky integrators mixed, roughly pink), its
// level changing slowly like programme: deterministic for a seed.
inline Planar ProgrammeLike(int channels, double seconds, double rate, uint32_t seed) {
    Planar out(static_cast<size_t>(channels));
    const size_t n = size_t(seconds * rate);
    for (int c = 0; c < channels; ++c) {
        uint32_t x = seed * 2654435761u + uint32_t(c) * 40503u + 1;
        double b0 = 0, b1 = 0, b2 = 0;
        out[size_t(c)].reserve(n);
        for (size_t i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const double white = (x / 4294967296.0) * 2 - 1;
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            const double pink = (b0 + b1 + b2 + white * 0.1848) * 0.2;
            // Swells of a few seconds, different per channel.
            const double t = double(i) / rate;
            const double envelope = 0.3 + 0.25 * std::sin(0.7 * t + c) + 0.2 * std::sin(2.3 * t);
            out[size_t(c)].push_back(float(pink * envelope));
        }
    }
    return out;
}

} // namespace tessaly::meter::loudness::testing
