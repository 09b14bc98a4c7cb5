// SPDX-License-Identifier: Apache-2.0
#include "meter/outputs/alert_sender_frames.h"

#include <stdexcept>

namespace tessaly::meter {

namespace {

// Fills a descriptor that only borrows data, so the pixel buffer must keep its address for as long
// as the descriptor is in use. The rate 30000/1200 gives 25 frames per second.
NdiVideoFrame VideoFields(std::uint8_t* data) {
    NdiVideoFrame frame;
    frame.width = kSenderWidth;
    frame.height = kSenderHeight;
    frame.fourcc = kNdiFourCC_BGRA;
    frame.frame_rate_n = kSenderFrameRateN;
    frame.frame_rate_d = kSenderFrameRateD;
    frame.aspect_ratio = kSenderAspectRatio;
    frame.frame_format = kNdiFormatProgressive;
    frame.timecode = kNdiTimecodeSynthesize;
    frame.data = data;
    frame.line_stride = kSenderLineStride;
    frame.metadata = nullptr;
    frame.timestamp = 0;
    return frame;
}

NdiAudioFrame AudioFields(float* data) {
    NdiAudioFrame frame;
    frame.sample_rate = kSenderSampleRate;
    frame.channels = kSenderChannels;
    frame.samples = kSenderSamples;
    frame.timecode = 0;
    frame.data = data;
    frame.channel_stride = kSenderChannelStride;
    frame.metadata = nullptr;
    frame.timestamp = 0;
    return frame;
}

// Turns a state into an array index for both accessors. The check comes before the cast to size_t,
// so an invalid code throws instead of reading past the six entries.
std::size_t Index(AlertState state) {
    const int code = static_cast<int>(state);
    if (!IsValidAlertState(code)) throw std::out_of_range("no sender frame for this state");
    return static_cast<std::size_t>(code);
}

} // namespace

AlertSenderFrames::AlertSenderFrames(const ImageBuffer& bars, const ImageBuffer& ident,
                                     const StatusPictures& statusPictures,
                                     const ToneTable& toneTable, float toneGain) {
    for (std::size_t k = 0; k < pixels_.size(); ++k) {
        std::vector<std::uint8_t>& frame = pixels_[k];
        // The vector gets its full 331776 bytes before its pointer goes into video_[k]; a later
        // reallocation would leave that descriptor dangling.
        frame.assign(kSenderFrameBytes, 0);
        bars.BlitTo(0, 0, BlitPlacement::Centred, frame, kSenderWidth, kSenderHeight);
        ident.BlitTo(0, kIdentBottomGap, BlitPlacement::CentredAboveBottom, frame, kSenderWidth,
                     kSenderHeight);
        video_[k] = VideoFields(frame.data());
    }
    // An opaque copy, so the window's own status pictures are left as they are.
    for (int k = kAlertStateCount - 1; k >= 0; --k) {
        // Each picture goes only into its own frame, so the direction of the loop does not matter.
        // It is drawn last and therefore covers bars and ident where they overlap. The descriptors
        // already point at these pixels and need no update.
        ImageBuffer opaque = statusPictures[static_cast<AlertState>(k)];
        opaque.SetOpaque();
        opaque.BlitTo(0, 0, BlitPlacement::Centred, pixels_[static_cast<std::size_t>(k)],
                      kSenderWidth, kSenderHeight);
    }

    // Planar layout: 1920 samples of channel 0, then 1920 of channel 1, which is why the channel
    // stride is 7680 bytes.
    silenceSamples_.assign(std::size_t{kSenderChannels} * kSenderSamples, 0.0f);
    toneSamples_.resize(silenceSamples_.size());
    // 1920 samples are exactly 60 periods of 32, so tone frames sent back to back join without a
    // phase jump.
    for (std::size_t c = 0; c < kSenderChannels; ++c)
        for (std::size_t i = 0; i < kSenderSamples; ++i)
            toneSamples_[c * kSenderSamples + i] =
                static_cast<float>(toneTable[i % toneTable.size()]) * toneGain;
    silence_ = AudioFields(silenceSamples_.data());
    tone_ = AudioFields(toneSamples_.data());
}

const NdiVideoFrame& AlertSenderFrames::Video(AlertState state) const {
    return video_[Index(state)];
}

std::span<const std::uint8_t> AlertSenderFrames::Pixels(AlertState state) const {
    return pixels_[Index(state)];
}

} // namespace tessaly::meter
