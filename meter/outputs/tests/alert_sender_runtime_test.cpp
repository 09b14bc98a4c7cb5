// SPDX-License-Identifier: Apache-2.0
// The alert sender over the real runtime, seen by a receiver in the same process. The test
// process has a private registry folder, so only its own sources are found, on loopback.
#include "meter/outputs/alert_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "draw/tests/picture_checks.h"
#include "meter/outputs/tests/alert_sender_fixture.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/tests/test_environment.h"

namespace tessaly::meter {
namespace {

using namespace std::chrono_literals;
using ndi::test::WaitFor;

// Starts the alert sender on the real NDI runtime, finds it by name, connects a receiver and
// checks what arrives. The finder yields the source's name and address, the receiver is created
// from these, and a capture loop then runs until picture, silence and product text have each been
// seen or the attempts run out. The deleters tie the runtime's finder and receiver to unique_ptr,
// so a failed ASSERT that leaves the test early still releases them.
struct FinderDeleter {
    void operator()(NdiFinder* f) const { NDIlib_find_destroy(f); }
};
struct ReceiverDeleter {
    void operator()(NdiReceiver* r) const { NDIlib_recv_destroy(r); }
};

// The full name and address of the first listed source whose name ends with `suffix`.
bool FindSource(NdiFinder* finder, const std::string& suffix, std::string& name,
                std::string& address) {
    std::uint32_t count = 0;
    const NdiSource* sources = NDIlib_find_get_current_sources(finder, &count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Name and address are copied into strings because the list belongs to the finder and does
        // not outlast its next query.
        const std::string n = sources[i].name;
        // The length test must come first: for a shorter name the unsigned subtraction would wrap
        // and compare would throw.
        if (n.size() >= suffix.size() &&
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
            name = n;
            address = sources[i].address;
            return true;
        }
    }
    return false;
}

TEST(AlertSenderRuntime, ReceiverSeesPicturesSilenceAndProductText) {
    const test::SenderPictures pictures;
    std::atomic<AlertState> state{AlertState::MissingAudioDark}; // a picture every iteration
    // Step 0 is outside the tone bursts, so the audio that arrives must be silence.
    std::atomic<int> toneStep{0};
    AlertSender sender;
    ASSERT_EQ(
        sender.StartAlertSender(0, state, toneStep, pictures.bars, pictures.ident, pictures.status),
        AlertSenderStart::Running);

    NdiFindSettings findSettings;
    // Sender and receiver share one machine, so local sources have to be listed.
    findSettings.show_local_sources = true;
    std::unique_ptr<NdiFinder, FinderDeleter> finder(NDIlib_find_create_v2(&findSettings));
    ASSERT_TRUE(finder);
    std::string name, address;
    // Sources are discovered in the background, so the list can be empty at first and is polled
    // for up to 5 s. NDI puts the machine name before the bracketed part, hence the match on the
    // ending.
    ASSERT_TRUE(WaitFor(
        [&] { return FindSource(finder.get(), "(KORVEX VelmoraMeter 1)", name, address); }, 5s));

    NdiRecvSettings recvSettings;
    // The settings only borrow these characters, so both strings must stay alive and unchanged
    // until the receiver has been created.
    recvSettings.source.name = name.c_str();
    recvSettings.source.address = address.c_str();
    std::unique_ptr<NdiReceiver, ReceiverDeleter> receiver(NDIlib_recv_create_v3(&recvSettings));
    ASSERT_TRUE(receiver);

    bool sawVideo = false, sawAudio = false, sawProduct = false;
    // With a wait of up to 100 ms per capture, 100 attempts bound the loop at about 10 s when
    // nothing arrives.
    for (int attempt = 0; attempt < 100 && !(sawVideo && sawAudio && sawProduct); ++attempt) {
        NdiVideoFrame video;
        NdiAudioFrame audio;
        NdiMetadataFrame meta;
        // Fills the one structure that matches the returned type. That frame's memory belongs to
        // the receiver and goes back through the free call of the same type, so the pixels and
        // samples are read before it.
        switch (NDIlib_recv_capture_v2(receiver.get(), &video, &audio, &meta, 100)) {
        case kNdiFrameVideo:
            EXPECT_EQ(video.width, 384);
            EXPECT_EQ(video.height, 216);
            EXPECT_EQ(video.fourcc, kNdiFourCC_BGRA);
            EXPECT_EQ(video.frame_rate_n, 30000);
            EXPECT_EQ(video.frame_rate_d, 1200);
            EXPECT_EQ(video.line_stride, 1536);
            // The EXPECTs above do not stop the test, so a frame of another size is kept from
            // being read past its end.
            if (video.data && video.line_stride == 1536 && video.height == 216) {
                const std::span<const std::uint8_t> pixels(video.data, 1536u * 216u);
                EXPECT_EQ(PixelIn(pixels, 384, 216, 0, 0), RgbOpaque(255, 255, 255));
                EXPECT_EQ(PixelIn(pixels, 384, 216, 50, 176), test::kIdentCorner);
                // The state flashes between pictures 1 and 2, and either may arrive first. The red
                // value picks the candidate, then the whole pixel is compared, so a third picture
                // would still fail.
                const int k =
                    PixelIn(pixels, 384, 216, 12, 48).r == test::StatusCorner(1).r ? 1 : 2;
                EXPECT_EQ(PixelIn(pixels, 384, 216, 12, 48), test::StatusCorner(k, 255));
            }
            sawVideo = true;
            NDIlib_recv_free_video_v2(receiver.get(), &video);
            break;
        case kNdiFrameAudio:
            EXPECT_EQ(audio.sample_rate, 48000);
            EXPECT_EQ(audio.channels, 2);
            EXPECT_EQ(audio.samples, 1920);
            if (audio.data && audio.channels == 2 && audio.samples == 1920) {
                for (int c = 0; c < 2; ++c) {
                    // The stride counts bytes, so the step to the second channel is made on a byte
                    // pointer. It is the receiver's own value and need not be 7680.
                    const float* samples = reinterpret_cast<const float*>(
                        reinterpret_cast<const std::uint8_t*>(audio.data) +
                        c * audio.channel_stride);
                    EXPECT_TRUE(
                        std::all_of(samples, samples + 1920, [](float s) { return s == 0.0f; }));
                }
            }
            sawAudio = true;
            NDIlib_recv_free_audio_v2(receiver.get(), &audio);
            break;
        case kNdiFrameMetadata:
            if (meta.data) {
                const std::string text = meta.length > 0
                                             ? std::string(meta.data, std::size_t(meta.length))
                                             : std::string(meta.data);
                // Other metadata is allowed and simply passed over.
                if (text == kAlertSenderProductText) sawProduct = true;
            }
            NDIlib_recv_free_metadata(receiver.get(), &meta);
            break;
        default:
            break;
        }
    }
    EXPECT_TRUE(sawVideo);
    EXPECT_TRUE(sawAudio);
    EXPECT_TRUE(sawProduct);

    // Disconnects first, so the sender stops with this receiver already gone.
    receiver.reset();
    sender.StopAlertSender();
    EXPECT_FALSE(sender.Running());
}

} // namespace
} // namespace tessaly::meter
