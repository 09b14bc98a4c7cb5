// SPDX-License-Identifier: Apache-2.0
#include "meter/model/peak_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tessaly::meter {

float ChannelPeak(const float* samples, int count) {
    float high = 0.0f, low = 0.0f;
    int i = 0;
#if defined(__SSE2__)
    // Four lanes at a time with independent accumulators. A lane whose magnitude is not
    // below infinity (an infinity or not a number) becomes 0, as the scalar rule skips it.
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 signBit = _mm_set1_ps(-0.0f);
    auto finite = [&](__m128 v) {
        return _mm_and_ps(v, _mm_cmplt_ps(_mm_andnot_ps(signBit, v), infinity));
    };
    __m128 h0 = _mm_setzero_ps(), h1 = h0, l0 = h0, l1 = h0;
    for (; i + 8 <= count; i += 8) {
        __m128 a = finite(_mm_loadu_ps(samples + i)), b = finite(_mm_loadu_ps(samples + i + 4));
        h0 = _mm_max_ps(a, h0);
        h1 = _mm_max_ps(b, h1);
        l0 = _mm_min_ps(a, l0);
        l1 = _mm_min_ps(b, l1);
    }
    alignas(16) float hs[4], ls[4];
    _mm_store_ps(hs, _mm_max_ps(h0, h1));
    _mm_store_ps(ls, _mm_min_ps(l0, l1));
    for (int k = 0; k < 4; ++k) {
        high = std::max(high, hs[k]);
        low = std::min(low, ls[k]);
    }
#endif
    for (; i < count; ++i) {
        // An infinity would hold the alert level up for good: skipped like a sample that
        // is not a number.
        if (!std::isfinite(samples[i])) continue;
        high = std::max(high, samples[i]);
        low = std::min(low, samples[i]);
    }
    return std::max(high, -low);
}

namespace {

// The capture thread is the only writer besides the reset, so compare-and-swap suffices.
void Hold(std::atomic<float>& held, float peak) {
    float current = held.load();
    while (peak > current && !held.compare_exchange_weak(current, peak)) {
    }
}

float LevelOf(float peak) {
    return peak == 0.0f ? kSilenceDbu : 20.0f * std::log10(peak) + 4.0f;
}

// The alert level follows a rise at once and otherwise falls 4 dB a tick.
float NextAlertLevel(float alert, float level) {
    return level > alert ? level : alert - 4.0f;
}

} // namespace

FramePeaks PeakMeter::Process(const NdiAudioFrame& frame, bool ebu) {
    FramePeaks bar;
    // Every frame starts the tick's new interval, even one without samples: otherwise a
    // stream of empty frames would repeat the last level for ever.
    if (resetPending_.exchange(0)) {
        for (auto& held : heldPeak_)
            held = 0.0f;
        present_ = 0;
    }
    if (frame.channels <= 0 || frame.samples <= 0 || !frame.data) return bar;
    const float gain = ebu ? kEbuReferenceGain : kSmpteReferenceGain;
    referenceGain_ = gain;
    const int channels = std::min(frame.channels, kMaxRuleChannel);
    const uint64_t present = channels == 64 ? ~uint64_t(0) : (uint64_t(1) << channels) - 1;
    present_ |= present;
    const uint64_t judged = selected_.load() & present;
    const int stride = frame.channel_stride > 0 ? frame.channel_stride : frame.samples * 4;
    auto peakOf = [&](int c) {
        return ChannelPeak(
            reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(frame.data) +
                                           size_t(c) * size_t(stride)),
            frame.samples);
    };
    float first[2] = {0.0f, 0.0f};
    for (int c = 0; c < channels; ++c) {
        const bool forBar = c < 2, isJudged = (judged >> c & 1) != 0;
        if (!forBar && !isJudged) continue;
        const float peak = peakOf(c);
        if (forBar) first[c] = peak;
        if (isJudged) Hold(heldPeak_[size_t(c)], peak);
    }
    for (int k = 0; k < 2; ++k) {
        // A mono frame shows its one channel on both bars.
        bar.peak[k] = first[std::min(k, channels - 1)];
        bar.integerPeak[k] = int32_t(bar.peak[k] * 32768.0f * gain);
    }
    return bar;
}

const PeakReading& PeakMeter::Read() {
    const uint64_t selected = selected_.load(), present = present_.load();
    reading_.channels.clear();
    float loudest = 0.0f;
    for (int c = 0; c < kMaxRuleChannel; ++c) {
        if (!(selected >> c & 1)) continue;
        ChannelLevel ch;
        ch.channel = c + 1;
        ch.present = (present >> c & 1) != 0;
        ch.peak = heldPeak_[size_t(c)].load();
        ch.level = LevelOf(ch.peak);
        alertLevel_[size_t(c)] = NextAlertLevel(alertLevel_[size_t(c)], ch.level);
        ch.alertLevel = alertLevel_[size_t(c)];
        loudest = std::max(loudest, ch.peak);
        reading_.channels.push_back(ch);
    }
    resetPending_ = 1;
    reading_.peak = loudest;
    reading_.level = LevelOf(loudest);
    loudestAlertLevel_ = NextAlertLevel(loudestAlertLevel_, reading_.level);
    reading_.alertLevel = loudestAlertLevel_;
    return reading_;
}

void PeakMeter::Reset() {
    for (auto& held : heldPeak_)
        held = 0.0f;
}

} // namespace tessaly::meter
