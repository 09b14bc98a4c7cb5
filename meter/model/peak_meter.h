// SPDX-License-Identifier: Apache-2.0
// The meter's one held-peak law. The capture thread processes each audio frame: it holds
// the peak of every judged channel (atomics, no locks) and returns the frame's peaks of
// channels 1 and 2 for the meter bar. Once per 280 ms level tick the meter's thread reads
// the held peaks into levels (20 log10(peak) + 4 dBu), the alert levels (rise at once,
// fall at most 4 dB a tick) and the read-out (the loudest judged channel); the next frame
// then starts a new interval. Reset clears every held peak (a capture ending, a gap).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "meter/model/alert_rules.h"
#include "platform/ndi/ndi_runtime.h"

namespace tessaly::meter {

inline constexpr float kEbuReferenceGain = 0.15848932f; // -16 dB
inline constexpr float kSmpteReferenceGain = 0.1f;      // -20 dB
inline constexpr float kSilenceDbu = -96.0f;            // the level of a zero peak

// The largest absolute sample of `count` floats (a channel that stays below zero gives
// its deepest excursion). Infinities and values that are not numbers are skipped: a
// broken sample is not a level.
float ChannelPeak(const float* samples, int count);

// What the meter bar draws of one frame: channels 1 and 2 (a mono frame's one channel
// for both), as floats and as integers scaled by the reference.
struct FramePeaks {
    float peak[2] = {0, 0};
    int32_t integerPeak[2] = {0, 0};
};

struct ChannelLevel {
    int channel = 0;           // 1-based source channel
    bool present = false;      // a frame since the last tick had this channel
    float peak = 0.0f;         // the held peak of the tick; 0 reads as "-INF"
    float level = kSilenceDbu; // 20 log10(peak) + 4 dBu
    float alertLevel = 0.0f;   // the tick's level, falling at most 4 dB a tick
};

// One tick's reading of the judged channels.
struct PeakReading {
    float peak = 0.0f;                  // the loudest judged channel's held peak; 0: silence
    float level = kSilenceDbu;          // its level in dBu
    float alertLevel = 0.0f;            // the alert level of the loudest (what the alarm compares)
    std::vector<ChannelLevel> channels; // one per judged channel, in channel order

    // The read-out in dBu; nullopt for silence.
    std::optional<double> PeakDbu() const {
        return peak == 0.0f ? std::nullopt : std::optional<double>(double(level));
    }
};

class PeakMeter {
public:
    // Any thread; the next frame measures the new choice (bit c-1: channel c). Newly
    // judged channels have no peak until the next frame.
    void Select(uint64_t channels) { selected_ = channels; }
    uint64_t Selected() const { return selected_.load(); }

    // Capture thread. A frame without channels or samples only takes the tick's reset
    // and returns zeros.
    FramePeaks Process(const NdiAudioFrame& frame, bool ebu);
    // The meter's thread, once per level tick. The reference stays valid until the next.
    const PeakReading& Read();
    // Either thread: every held peak back to silence.
    void Reset();

    // The gain of the reference the last frame was measured under.
    float ReferenceGain() const { return referenceGain_.load(); }
    // The held peak of channel `channel` (0-based) so far in this interval.
    float HeldPeak(int channel) const { return heldPeak_[size_t(channel)].load(); }

private:
    std::atomic<uint64_t> selected_{0b11};
    std::atomic<uint64_t> present_{0};
    std::atomic<int> resetPending_{0};
    std::atomic<float> referenceGain_{0.0f};
    std::array<std::atomic<float>, kMaxRuleChannel> heldPeak_{};

    // The meter's thread only.
    std::array<float, kMaxRuleChannel> alertLevel_{};
    float loudestAlertLevel_ = 0.0f;
    PeakReading reading_;
};

} // namespace tessaly::meter
