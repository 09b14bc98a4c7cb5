// SPDX-License-Identifier: Apache-2.0
// The alert sender's ready-made frames: one 384 x 216 picture per alert state (colour bars,
// the state's status picture, the text ident) and two 40 ms stereo audio frames (silence and
// the alert tone). Built once per start and never written while the sender thread reads
// them, so the loop only hands finished descriptors to the runtime.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/alert_state.h"
#include "draw/image_buffer.h"
#include "draw/status_pictures.h"
#include "meter/outputs/alert_tone.h"
#include "platform/ndi/ndi_runtime.h"

namespace tessaly::meter {

inline constexpr int kSenderWidth = 384;
inline constexpr int kSenderHeight = 216;
inline constexpr int kSenderLineStride = kSenderWidth * 4;
inline constexpr int kSenderFrameBytes = kSenderLineStride * kSenderHeight;
// 25 frames per second.
inline constexpr int kSenderFrameRateN = 30000;
inline constexpr int kSenderFrameRateD = 1200;
inline constexpr float kSenderAspectRatio = 16.0f / 9.0f;

// One video frame period of audio: 1920 samples at 48000 Hz.
inline constexpr int kSenderSampleRate = 48000;
inline constexpr int kSenderChannels = 2;
inline constexpr int kSenderSamples = 1920;
inline constexpr int kSenderChannelStride = kSenderSamples * 4;
inline constexpr float kSenderToneGain = 2.0f;

// Where the ident picture sits: centred across, its bottom edge this far above the frame's.
inline constexpr int kIdentBottomGap = 10;

inline constexpr int kAlertStateCount = 6;

class AlertSenderFrames {
public:
    // Frame k is zeroed, then gets the bars (centred), the ident (centred across, 10 pixels
    // above the bottom) and an opaque copy of status picture k (centred). A picture that is
    // empty or not 32 bits per pixel is left out. Tone sample i of either channel is
    // table[i % 32] * toneGain.
    AlertSenderFrames(const ImageBuffer& bars, const ImageBuffer& ident,
                      const StatusPictures& statusPictures, const ToneTable& toneTable,
                      float toneGain = kSenderToneGain);

    // The descriptors point into this object's own arrays.
    AlertSenderFrames(const AlertSenderFrames&) = delete;
    AlertSenderFrames& operator=(const AlertSenderFrames&) = delete;

    // The frame carrying the picture of a state; throws std::out_of_range for an invalid code.
    const NdiVideoFrame& Video(AlertState state) const;
    std::span<const std::uint8_t> Pixels(AlertState state) const;

    const NdiAudioFrame& Silence() const { return silence_; }
    const NdiAudioFrame& Tone() const { return tone_; }
    std::span<const float> SilenceSamples() const { return silenceSamples_; }
    std::span<const float> ToneSamples() const { return toneSamples_; }

private:
    std::array<std::vector<std::uint8_t>, kAlertStateCount> pixels_;
    std::array<NdiVideoFrame, kAlertStateCount> video_{};
    std::vector<float> silenceSamples_;
    std::vector<float> toneSamples_;
    NdiAudioFrame silence_{};
    NdiAudioFrame tone_{};
};

} // namespace tessaly::meter
