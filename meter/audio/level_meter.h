// SPDX-License-Identifier: Apache-2.0
// Peak measurement of received audio (capture thread) and the read-out and alert level
// of each 280 ms tick (window thread). A plain sample peak of the first two channels.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/ndi/ndi_runtime.h"

namespace tessaly::meter {

inline constexpr float kEbuReferenceGain = 0.15848932f; // -16 dB
inline constexpr float kSmpteReferenceGain = 0.1f;      // -20 dB

struct FramePeaks {
    float peak[2] = {0, 0};
    int32_t integerPeak[2] = {0, 0};
};

struct TickReadout {
    std::string text; // "-INF dBu" or "%2.1f dBu"
    float level = 0;  // the tick's level c
    float peak = 0;   // the held peak it comes from; 0: silence
};

// The largest absolute sample of `count` floats (a channel that stays below zero gives
// its deepest excursion). Infinities and values that are not numbers are skipped.
float ChannelPeak(const float* samples, int count);

class LevelMeter {
public:
    // Steps 1 to 5 of a frame's measurement; the caller hands the result to the meter
    // bar. A frame without channels or samples only honours the reset and returns zeros.
    FramePeaks Measure(const NdiAudioFrame& frame, bool scaleIsEbu);
    // The read-out and the alert level of one tick.
    TickReadout Tick();
    // When a capture ends or a new one starts.
    void ClearHeldPeaks();

    float ReferenceGain() const { return m_referenceGain.load(); }
    float AlertLevel() const { return m_alertLevel; }
    float HeldPeak(int channel) const { return m_heldPeak[channel].load(); }

    std::atomic<float> m_heldPeak[2] = {0.0f, 0.0f};
    std::atomic<int> m_resetHeldPeaks{0};
    std::atomic<float> m_referenceGain{0.0f};
    float m_alertLevel = 0.0f; // window thread only
};

} // namespace tessaly::meter
