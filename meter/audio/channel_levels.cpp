// SPDX-License-Identifier: Apache-2.0
#include "meter/audio/channel_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessaly::meter {

float FinitePeak(const float* samples, int count) {
    // The meter bar's measurement: one rule for broken samples everywhere.
    return ChannelPeak(samples, count);
}

namespace {
// The capture thread is the only writer besides the reset, so compare-and-swap suffices.
void Hold(std::atomic<float>& held, float peak) {
    // A failed exchange reloads current, so the loop compares again and stops once the held value
    // is at least the peak.
    float current = held.load();
    while (peak > current && !held.compare_exchange_weak(current, peak)) {
    }
}
} // namespace

void ChannelLevels::Measure(const NdiAudioFrame& frame) {
    // The reset asked for by Tick is carried out here, before measuring, so this frame's peak is
    // not wiped. Until a frame comes, the old peaks stay and Tick reads them again.
    if (m_resetHeldPeaks.exchange(0)) {
        for (auto& held : m_heldPeak)
            held = 0.0f;
        m_present = 0;
    }
    if (frame.channels <= 0 || frame.samples <= 0 || !frame.data) return;
    const int channels = std::min(frame.channels, kMaxRuleChannel);
    // Shifting a 64-bit value by 64 is undefined, so the full mask is written out. Two channels
    // give 0b11.
    const uint64_t present = channels == 64 ? ~uint64_t(0) : (uint64_t(1) << channels) - 1;
    m_present |= present;
    const uint64_t measured = m_selected.load() & present;
    const int stride = frame.channel_stride > 0 ? frame.channel_stride : frame.samples * 4;
    for (int c = 0; c < channels; ++c) {
        if (!(measured >> c & 1)) continue;
        // Each channel's samples lie together, and the stride is in bytes, hence the byte pointer.
        // With 1920 packed floats the stride is 7680 and the third channel starts at byte 15360.
        const float* samples = reinterpret_cast<const float*>(
            reinterpret_cast<const uint8_t*>(frame.data) + size_t(c) * size_t(stride));
        Hold(m_heldPeak[size_t(c)], FinitePeak(samples, frame.samples));
    }
}

// Only the peaks are cleared; the alert levels keep their values and fall from there in Tick.
void ChannelLevels::ClearHeldPeaks() {
    for (auto& held : m_heldPeak)
        held = 0.0f;
}

namespace {
// Zero is handled apart because its logarithm is minus infinity. A peak of 0.5 gives about -6.02 +
// 4 = -2.02 dBu.
float LevelOf(float peak) {
    return peak == 0.0f ? -96.0f : 20.0f * std::log10(peak) + 4.0f;
}
// The alert level follows a rise at once and otherwise falls 4 dB a tick.
float NextAlertLevel(float alert, float level) {
    // An equal level counts as a fall: from 0, a steady -2 gives -4, -2, -6, -2.
    return level > alert ? level : alert - 4.0f;
}
} // namespace

const ChannelTick& ChannelLevels::Tick() {
    const uint64_t selected = m_selected.load(), present = m_present.load();
    m_tick.channels.clear();
    float loudest = 0.0f;
    for (int c = 0; c < kMaxRuleChannel; ++c) {
        // A channel that is not selected keeps its alert level unchanged and resumes from it when
        // selected again.
        if (!(selected >> c & 1)) continue;
        ChannelLevel ch;
        ch.channel = c + 1;
        ch.present = (present >> c & 1) != 0;
        ch.peak = m_heldPeak[size_t(c)].load();
        ch.level = LevelOf(ch.peak);
        m_alertLevel[size_t(c)] = NextAlertLevel(m_alertLevel[size_t(c)], ch.level);
        ch.alertLevel = m_alertLevel[size_t(c)];
        loudest = std::max(loudest, ch.peak);
        m_tick.channels.push_back(ch);
    }
    // Asked for only after all peaks are read; any earlier, a frame could clear them in the middle
    // of the loop.
    m_resetHeldPeaks = 1;

    TickReadout& r = m_tick.loudest;
    r.level = LevelOf(loudest);
    r.peak = loudest;
    if (loudest == 0.0f) {
        r.text = "-INF dBu";
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "%2.1f dBu", double(r.level));
        r.text = text;
    }
    // This level has its own history, so it carries on across a change of selection or of the
    // loudest channel.
    m_loudestAlertLevel = NextAlertLevel(m_loudestAlertLevel, r.level);
    m_tick.loudestAlertLevel = m_loudestAlertLevel;
    return m_tick;
}

} // namespace tessaly::meter
