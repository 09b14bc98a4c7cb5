// SPDX-License-Identifier: Apache-2.0
#include "meter/loudness/loudness_meter.h"

#include <algorithm>
#include <initializer_list>

namespace tessaly::meter::loudness {

namespace {
// Turns planar float frames into loudness values and publishes them through atomics. Process
// restarts the integration through Configure when a reset, setting or format change is pending,
// then cuts the audio into 100 ms sub-blocks. EndSubBlock sums the weighted channel energies,
// derives momentary and short-term loudness from a 30-entry ring and feeds the gated histograms.
// True peak bypasses the sub-blocks and is published at the end of each Process call. Settings
// reach the capture thread as atomics that Process compares with their configured copies, so the
// plain members stay with that thread.
constexpr int kMomentaryBlocks = 4;  // 400 ms
constexpr int kShortTermBlocks = 30; // 3 s
constexpr int kRangeStepBlocks = 10; // 1 s
// Multiplies the mean square, not the amplitude, so a surround channel counts about 1.5 dB more.
constexpr double kSurroundWeight = 1.41;
constexpr double kIntegratedGateLu = -10.0;
constexpr double kRangeGateLu = -20.0;
} // namespace

struct LoudnessMeter::Channel {
    int index = 0;     // 0-based source channel
    double weight = 1; // 0: true peak only (LFE)
    KWeighting filter;
    TruePeak peak;
    double energy = 0; // sum of squares in the current 100 ms
};

double DbOf(double linear) {
    return linear > 0 ? 20.0 * std::log10(linear) : -INFINITY;
}

LoudnessMeter::LoudnessMeter(uint32_t windowMs, bool truePeak)
    : windowMs_(windowMs), truePeak_(truePeak) {
    // The initializer stores the raw argument; this applies the limits, so 1000 ms becomes 60000.
    SetWindow(windowMs);
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::Select(uint64_t channels, Layout layout) {
    selected_.store(channels);
    layout_.store(int(layout));
}

void LoudnessMeter::SetWindow(uint32_t windowMs) {
    windowMs_.store(std::clamp(windowMs, kMinWindowMs, kMaxWindowMs));
}

void LoudnessMeter::Configure(int channels, int sampleRate) {
    rate_ = sampleRate;
    channelCount_ = channels;
    // Process compares against these copies, so a setting stored after these loads differs from
    // its copy and triggers another restart.
    configuredSelection_ = selected_.load();
    configuredLayout_ = layout_.load();
    configuredWindowMs_ = windowMs_.load();
    channels_.clear();
    int judged = 0;
    // The selection mask has 64 bits; shifting by 64 or more would be undefined.
    for (int c = 0; c < std::min(channels, 64); ++c) {
        if (!(configuredSelection_ >> c & 1)) continue;
        double weight = 1;
        if (configuredLayout_ == int(Layout::Surround)) {
            static constexpr double kWeights[6] = {1, 1, 1, 0, kSurroundWeight, kSurroundWeight};
            if (judged >= 6) break;
            weight = kWeights[judged];
        }
        // Weights follow the order among selected channels, not the source index: with source
        // channels 3 to 8 selected, index 2 takes the first weight and index 5 the fourth, which
        // is 0.
        ++judged;
        channels_.push_back(Channel{c, weight, KWeighting(sampleRate), TruePeak(sampleRate), 0});
    }
    // 48000 Hz gives 4800 samples. The minimum of 1 matters below 5 Hz, where rounding gives 0 and
    // the loop in Process would never advance.
    subBlockSamples_ = std::max(1, int(std::lround(sampleRate / 10.0)));
    filled_ = 0;
    std::fill(std::begin(subEnergy_), std::end(subEnergy_), 0.0);
    subIndex_ = 0;
    subBlocks_ = 0;
    integrated_.Clear();
    range_.Clear();
    rolling_.Clear();
    window_.assign(configuredWindowMs_ / 100, 0.0);
    windowNext_ = 0;
    windowFull_ = false;
    truePeakMax_ = 0;
    for (auto* value : {&momentary_, &shortTerm_, &integratedValue_, &rollingValue_,
                        &truePeakMaxDb_, &momentaryMax_, &shortTermMax_, &truePeakTick_})
        value->store(-INFINITY);
    rangeValue_.store(0);
    blocks_.store(0);
    generation_.fetch_add(1);
}

void LoudnessMeter::Process(const float* data, int channels, int samples, int strideBytes,
                            int sampleRate) {
    if (sampleRate <= 0 || channels <= 0) return;
    // The exchange stands first so that a pending request is consumed even when another condition
    // would restart anyway; otherwise the next frame would restart a second time.
    if (resetRequested_.exchange(false) || sampleRate != rate_ || channels != channelCount_ ||
        selected_.load() != configuredSelection_ || layout_.load() != configuredLayout_ ||
        windowMs_.load() != configuredWindowMs_)
        Configure(channels, sampleRate);
    // Checked after the restart, so a frame without samples can still apply a reset or a new
    // format.
    if (samples <= 0 || !data) return;
    // Converts bytes to floats; a stride of 0 or less means the channels are packed one after
    // another.
    const size_t stride = size_t(strideBytes > 0 ? strideBytes : samples * 4) / sizeof(float);
    float peak = 0;
    int offset = 0;
    while (offset < samples) {
        // Stops at the sub-block's end, so a frame may fill part of one or span several. With 4800
        // per sub-block, 4000 filled and 1024 samples arriving, the steps are 800 and 224.
        const int n = std::min(samples - offset, subBlockSamples_ - filled_);
        for (Channel& ch : channels_) {
            const float* p = data + size_t(ch.index) * stride + size_t(offset);
            // A weight of 0 skips the loudness filter, yet the channel still takes part in the
            // true peak below.
            if (ch.weight > 0) ch.energy += ch.filter.SumOfSquares(p, n);
            if (truePeak_) peak = std::max(peak, ch.peak.Process(p, n));
        }
        filled_ += n;
        offset += n;
        if (filled_ == subBlockSamples_) {
            filled_ = 0;
            EndSubBlock();
        }
    }
    if (peak > 0) {
        const double db = DbOf(peak);
        RaiseTo(truePeakTick_, db);
        if (peak > truePeakMax_) {
            truePeakMax_ = peak;
            truePeakMaxDb_.store(db);
        }
    }
}

void LoudnessMeter::EndSubBlock() {
    double energy = 0;
    for (Channel& ch : channels_) {
        // Broken samples poison the filter: that channel counts as silent for the block.
        if (!ch.filter.Tidy() || !std::isfinite(ch.energy)) ch.energy = 0;
        energy += ch.weight * ch.energy / subBlockSamples_;
        ch.energy = 0;
    }
    subEnergy_[subIndex_] = energy;
    subIndex_ = (subIndex_ + 1) % kShortTermBlocks;
    ++subBlocks_;

    double momentary = 0, shortTerm = 0;
    for (int i = 0; i < kShortTermBlocks; ++i) {
        // subIndex_ already points at the next slot to write, so i = 0 is the newest entry: with
        // subIndex_ 0 it reads slot 29.
        const double e = subEnergy_[(subIndex_ + kShortTermBlocks - 1 - i) % kShortTermBlocks];
        if (i < kMomentaryBlocks) momentary += e;
        shortTerm += e;
    }
    // Divides by the full length even before the ring has filled, so unfilled slots count as
    // silence: after one sub-block of energy E, momentary is E / 4.
    momentary /= kMomentaryBlocks;
    shortTerm /= kShortTermBlocks;

    // Gating blocks of 400 ms overlap by 75 %: one ends with every 100 ms.
    if (subBlocks_ >= kMomentaryBlocks) {
        integrated_.Add(momentary);
        if (!window_.empty()) {
            // Once the window is full, this slot holds its oldest block, which must leave the
            // histogram before being overwritten.
            if (windowFull_) rolling_.Remove(window_[windowNext_]);
            window_[windowNext_] = momentary;
            rolling_.Add(momentary);
            if (++windowNext_ == window_.size()) {
                windowNext_ = 0;
                windowFull_ = true;
                // Removing leaves rounding behind: once a window, count it afresh.
                rolling_.Clear();
                for (double e : window_)
                    rolling_.Add(e);
            }
        }
    }
    // The range takes a short-term value every second once 3 s have been measured (3 s
    // windows overlapping by two thirds), as libebur128 does: with 100 ms steps the
    // range of fast-moving programme comes out up to a unit higher.
    if (subBlocks_ >= kShortTermBlocks && (subBlocks_ - kShortTermBlocks) % kRangeStepBlocks == 0)
        range_.Add(shortTerm);

    const double m = LufsOf(momentary), s = LufsOf(shortTerm);
    momentary_.store(m);
    shortTerm_.store(s);
    RaiseTo(momentaryMax_, m);
    RaiseTo(shortTermMax_, s);
    integratedValue_.store(integrated_.Gated(kIntegratedGateLu).value_or(-INFINITY));
    rollingValue_.store(rolling_.Gated(kIntegratedGateLu).value_or(-INFINITY));
    rangeValue_.store(range_.Range(kRangeGateLu));
    blocks_.store(subBlocks_);
}

void LoudnessMeter::RaiseTo(std::atomic<double>& held, double value) {
    double current = held.load();
    // A failed exchange reloads current, so the loop ends as soon as another thread has stored
    // something at least as large.
    while (value > current && !held.compare_exchange_weak(current, value)) {
    }
}

LoudnessValues LoudnessMeter::Read() const {
    LoudnessValues v;
    v.momentary = momentary_.load();
    v.shortTerm = shortTerm_.load();
    v.integrated = integratedValue_.load();
    v.rolling = rollingValue_.load();
    v.range = rangeValue_.load();
    v.truePeakMax = truePeakMaxDb_.load();
    v.momentaryMax = momentaryMax_.load();
    v.shortTermMax = shortTermMax_.load();
    v.truePeak = truePeakTick_.load();
    v.generation = generation_.load();
    v.blocks = blocks_.load();
    return v;
}

LoudnessValues LoudnessMeter::TakeMaxima() {
    LoudnessValues v = Read();
    // The exchange replaces the maximum Read returned, so a rise between the two calls is handed
    // out here instead of being lost.
    v.momentaryMax = momentaryMax_.exchange(-INFINITY);
    v.shortTermMax = shortTermMax_.exchange(-INFINITY);
    v.truePeak = truePeakTick_.exchange(-INFINITY);
    return v;
}

} // namespace tessaly::meter::loudness
