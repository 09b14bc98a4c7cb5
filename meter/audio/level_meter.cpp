// SPDX-License-Identifier: Apache-2.0
#include "meter/audio/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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
        // A broken sample is not a level: an infinity would hold the alert level up for
        // good, so it is skipped like a sample that is not a number.
        if (!std::isfinite(samples[i])) continue;
        high = std::max(high, samples[i]);
        low = std::min(low, samples[i]);
    }
    return std::max(high, -low);
}

namespace {
// Raises a held peak to `peak` if that is larger; the capture thread is the only
// writer besides the tick's store, so a plain compare-and-swap loop suffices.
void Hold(std::atomic<float>& held, float peak) {
    float current = held.load();
    while (peak > current && !held.compare_exchange_weak(current, peak)) {
    }
}
} // namespace

FramePeaks LevelMeter::Measure(const NdiAudioFrame& frame, bool scaleIsEbu) {
    FramePeaks result;
    // Every frame starts the tick's new interval, even one without samples: otherwise
    // a stream of empty frames would repeat the last level for ever.
    if (m_resetHeldPeaks.exchange(0)) {
        m_heldPeak[0] = 0.0f;
        m_heldPeak[1] = 0.0f;
    }
    if (frame.channels <= 0 || frame.samples <= 0 || !frame.data) return result;
    const float gain = scaleIsEbu ? kEbuReferenceGain : kSmpteReferenceGain;
    m_referenceGain = gain;
    const int stride = frame.channel_stride > 0 ? frame.channel_stride : frame.samples * 4;
    for (int k = 0; k < 2; ++k) {
        // A mono frame measures its one channel for both.
        const int channel = std::min(k, frame.channels - 1);
        const float* samples = reinterpret_cast<const float*>(
            reinterpret_cast<const uint8_t*>(frame.data) + size_t(channel) * size_t(stride));
        float peak = ChannelPeak(samples, frame.samples);
        result.peak[k] = peak;
        result.integerPeak[k] = int32_t(peak * 32768.0f * gain);
        Hold(m_heldPeak[k], peak);
    }
    return result;
}

TickReadout LevelMeter::Tick() {
    TickReadout r;
    const float a = std::max(m_heldPeak[0].load(), m_heldPeak[1].load());
    m_heldPeak[0] = a;
    r.peak = a;
    if (a == 0.0f) {
        r.text = "-INF dBu";
        r.level = -96.0f;
    } else {
        r.level = 20.0f * std::log10(a) + 4.0f;
        char text[32];
        std::snprintf(text, sizeof text, "%2.1f dBu", double(r.level));
        r.text = text;
    }
    m_resetHeldPeaks = 1;
    if (r.level > m_alertLevel)
        m_alertLevel = r.level;
    else
        m_alertLevel = m_alertLevel - 4.0f;
    return r;
}

void LevelMeter::ClearHeldPeaks() {
    m_heldPeak[0] = 0.0f;
    m_heldPeak[1] = 0.0f;
}

} // namespace tessaly::meter
