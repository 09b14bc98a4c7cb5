#include "meter/audio/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessaly::meter {

float ChannelPeak(const float* samples, int count) {
    float high = 0.0f, low = 0.0f;
    for (int i = 0; i < count; ++i) {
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
    if (frame.channels <= 0 || frame.samples <= 0 || !frame.data) return result;
    if (m_resetHeldPeaks.exchange(0)) {
        m_heldPeak[0] = 0.0f;
        m_heldPeak[1] = 0.0f;
    }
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
