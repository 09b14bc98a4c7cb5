// SPDX-License-Identifier: Apache-2.0
// Loudness of the judged channels, measured on the capture thread as frames arrive:
// momentary (400 ms), short-term (3 s), integrated since the start (gated), integrated
// over a rolling window, loudness range and true peak. The values are published after
// every 100 ms of audio as atomics that any thread may read; the per-tick maxima are
// taken by whoever reads them (the level tick).
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "meter/loudness/gated_histogram.h"
#include "meter/loudness/k_weighting.h"
#include "meter/loudness/true_peak.h"

namespace tessaly::meter::loudness {

// How the judged channels combine.
enum class Layout {
    Plain,    // every judged channel with weight 1
    Surround, // the first six judged channels are L R C LFE Ls Rs: LFE left out,
              // the surrounds weighted 1.41; further channels are not measured
};

inline constexpr uint32_t kDefaultWindowMs = 600'000;
inline constexpr uint32_t kMinWindowMs = 60'000;
inline constexpr uint32_t kMaxWindowMs = 3'600'000;

// What the measurement says; -inf: nothing measured yet (or silence).
struct LoudnessValues {
    double momentary = -INFINITY;
    double shortTerm = -INFINITY;
    double integrated = -INFINITY;
    double rolling = -INFINITY;     // integrated over the rolling window
    double range = 0;               // LU
    double truePeakMax = -INFINITY; // dBTP since the start
    // The largest values since the last TakeMaxima (per tick).
    double momentaryMax = -INFINITY;
    double shortTermMax = -INFINITY;
    double truePeak = -INFINITY; // dBTP
    uint64_t generation = 0;     // rises at every start of the integration
    uint64_t blocks = 0;         // 100 ms blocks measured since that start
};

// dB of a linear peak; -inf for 0.
double DbOf(double linear);

class LoudnessMeter {
public:
    // truePeak false: no true peak (for comparing costs; the meter always measures it).
    explicit LoudnessMeter(uint32_t windowMs = kDefaultWindowMs, bool truePeak = true);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Any thread: which source channels are judged (bit c-1: channel c) and how they
    // combine, and the rolling window (clamped to 1 to 60 minutes). A change starts the
    // integration again at the next frame.
    void Select(uint64_t channels, Layout layout);
    void SetWindow(uint32_t windowMs);
    // Any thread: start the integration again at the next frame ("Reset loudness", a new
    // source).
    void RequestReset() { resetRequested_.store(true); }

    // Capture thread: planar float samples, channel c at data + c * strideBytes. A
    // change of rate or channel count starts the integration again.
    void Process(const float* data, int channels, int samples, int strideBytes, int sampleRate);

    // Any thread: the values published last. TakeMaxima also starts the per-tick maxima
    // again (one reader: the level tick).
    LoudnessValues Read() const;
    LoudnessValues TakeMaxima();

private:
    struct Channel;
    void Configure(int channels, int sampleRate);
    void EndSubBlock();
    void Publish();
    static void RaiseTo(std::atomic<double>& held, double value);

    std::atomic<uint64_t> selected_{0b11};
    std::atomic<int> layout_{int(Layout::Plain)};
    std::atomic<uint32_t> windowMs_;
    std::atomic<bool> resetRequested_{true};
    const bool truePeak_;

    // Capture thread only.
    int rate_ = 0, channelCount_ = 0;
    uint64_t configuredSelection_ = 0;
    int configuredLayout_ = -1;
    uint32_t configuredWindowMs_ = 0;
    std::vector<Channel> channels_;
    int subBlockSamples_ = 4800, filled_ = 0;
    double subEnergy_[30] = {};
    int subIndex_ = 0;
    uint64_t subBlocks_ = 0;
    GatedHistogram integrated_, range_, rolling_;
    std::vector<double> window_; // gating blocks of the rolling window, oldest overwritten
    size_t windowNext_ = 0;
    bool windowFull_ = false;
    double truePeakMax_ = 0;

    // Published.
    std::atomic<double> momentary_{-INFINITY}, shortTerm_{-INFINITY}, integratedValue_{-INFINITY},
        rollingValue_{-INFINITY}, rangeValue_{0}, truePeakMaxDb_{-INFINITY};
    std::atomic<double> momentaryMax_{-INFINITY}, shortTermMax_{-INFINITY},
        truePeakTick_{-INFINITY};
    std::atomic<uint64_t> generation_{0}, blocks_{0};
};

} // namespace tessaly::meter::loudness
