// SPDX-License-Identifier: Apache-2.0
// Levels of the channels the alarm rules select: the capture thread holds the peak of
// each selected channel (atomics, no locks); once per level tick the window thread reads
// them into the loudest selected channel's read-out and alert level (for channels 1 and
// 2 exactly what LevelMeter gives) and one level and alert level per selected channel.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "meter/audio/alert_rules.h"
#include "meter/audio/level_meter.h"
#include "platform/ndi/ndi_runtime.h"

namespace tessaly::meter {

// The largest absolute finite sample of `count` floats; NaN and infinities are skipped,
// since a broken sample is not a level.
float FinitePeak(const float* samples, int count);

struct ChannelLevel {
    int channel = 0;         // 1-based source channel
    bool present = false;    // a frame since the last tick had this channel
    float peak = 0.0f;       // the held peak of the tick; 0 reads as "-INF"
    float level = -96.0f;    // 20 log10(peak) + 4 dBu, -96 for silence
    float alertLevel = 0.0f; // the tick's level, falling at most 4 dB a tick
};

struct ChannelTick {
    TickReadout loudest;                // text and level of the loudest selected channel
    float loudestAlertLevel = 0.0f;     // its alert level, as LevelMeter's
    std::vector<ChannelLevel> channels; // one per selected channel, in channel order
};

class ChannelLevels {
public:
    // Any thread; the next frame measures the new selection. Newly selected channels
    // have no peak until the next frame.
    void Select(uint64_t channels) { m_selected = channels; }
    uint64_t Selected() const { return m_selected.load(); }

    // Capture thread: raises the held peaks of the selected channels the frame has.
    // A frame without samples still takes the tick's reset.
    void Measure(const NdiAudioFrame& frame);
    // When a capture ends or a new one starts: every held peak back to silence.
    void ClearHeldPeaks();

    // Window thread, once per level tick. The reference stays valid until the next call.
    const ChannelTick& Tick();

private:
    std::atomic<uint64_t> m_selected{0b11};
    std::atomic<uint64_t> m_present{0};
    std::atomic<int> m_resetHeldPeaks{0};
    std::array<std::atomic<float>, kMaxRuleChannel> m_heldPeak{};

    // Window thread only.
    std::array<float, kMaxRuleChannel> m_alertLevel{};
    float m_loudestAlertLevel = 0.0f;
    ChannelTick m_tick;
};

} // namespace tessaly::meter
