// SPDX-License-Identifier: Apache-2.0
// Frames sent through a real sender and receiver on loopback, in one process.

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/tests/test_environment.h"

using namespace std::chrono_literals;
using tessaly::ndi::test::WaitFor;

namespace {

// The two deleters let unique_ptr hand the handle back to the C-style API, so a test that leaves
// early through a failed ASSERT still tears its sender and receiver down. unique_ptr skips the
// deleter when it holds null, as after a failed create.
struct SenderDeleter {
    void operator()(NdiSender* s) const { NDIlib_send_destroy(s); }
};
struct ReceiverDeleter {
    void operator()(NdiReceiver* r) const { NDIlib_recv_destroy(r); }
};
using SenderPtr = std::unique_ptr<NdiSender, SenderDeleter>;
using ReceiverPtr = std::unique_ptr<NdiReceiver, ReceiverDeleter>;

// Holds null when creation fails, so a test that depends on the sender should check it before use.
// The clockAudio flag makes audio sends wait for real time, which would slow the other tests down,
// so it is off unless asked for.
SenderPtr MakeSender(const char* name, bool clockAudio = false) {
    NdiSendSettings s;
    s.name = name;
    s.clock_audio = clockAudio;
    return SenderPtr(NDIlib_send_create(&s));
}

// Takes the source description straight from the sender, so the tests need no lookup by name. The
// pointer returned for the source is dereferenced at once, which makes a valid sender a
// precondition.
ReceiverPtr MakeReceiver(NdiSender* sender, NdiBandwidth bw = kNdiBandwidthHighest,
                         NdiColorFormat color = kNdiColorFastest) {
    NdiRecvSettings r;
    r.source = *NDIlib_send_get_source_name(sender);
    r.bandwidth = bw;
    r.color_format = color;
    return ReceiverPtr(NDIlib_recv_create_v3(&r));
}

// Waits until the receiver is connected and welcomed by the sender.
void Connect(NdiSender* sender, NdiReceiver* receiver, int receivers = 1) {
    // The receivers argument is the total the sender should have, not the number being added: with
    // two receivers on one sender, both calls pass 2. ASSERT needs a function returning void, and
    // a failure here leaves only this helper, not the test that called it.
    ASSERT_TRUE(
        WaitFor([&] { return NDIlib_send_get_no_connections(sender, 0) >= receivers; }, 5s));
    ASSERT_TRUE(WaitFor([&] { return NDIlib_recv_get_no_connections(receiver) == 1; }, 5s));
}

// Captures until a frame of the wanted type arrives (skipping others), up to 5 s.
NdiFrameType CaptureKind(NdiReceiver* r, NdiFrameType want, NdiVideoFrame* v, NdiAudioFrame* a,
                         NdiMetadataFrame* m) {
    // Fifty tries of at most 100 ms give the 5 s limit. A skipped frame also uses up a try, so
    // fifty unwanted frames in a row end the search sooner, with kNdiFrameNone.
    for (int i = 0; i < 50; ++i) {
        NdiVideoFrame vv;
        NdiAudioFrame aa;
        NdiMetadataFrame mm;
        auto t = NDIlib_recv_capture_v2(r, &vv, &aa, &mm, 100);
        if (t == want) {
            // Copying the struct passes the captured frame on to the caller, who must release it
            // with the free call of its kind. The pointer for the wanted kind should therefore not
            // be null, or nobody could free the frame.
            if (v) *v = vv;
            if (a) *a = aa;
            if (m) *m = mm;
            return t;
        }
        // A skipped frame has to be freed here, because its description lives in locals that
        // vanish at the end of this pass.
        if (t == kNdiFrameVideo) NDIlib_recv_free_video_v2(r, &vv);
        if (t == kNdiFrameAudio) NDIlib_recv_free_audio_v2(r, &aa);
        if (t == kNdiFrameMetadata) NDIlib_recv_free_metadata(r, &mm);
    }
    return kNdiFrameNone;
}

// Fills the buffer from the index and the seed alone, so the same arguments give the same bytes on
// each run. The bytes vary along the buffer, which lets a comparison notice rows that were shifted
// or exchanged; a constant fill would hide that.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = uint8_t((i * 2654435761u + seed) >> 13);
    return v;
}

// The stride is in bytes and may be larger than the pixels of a row need: 13 BGRX pixels take 52
// bytes, while that case uses a stride of 64.
struct VideoCase {
    NdiFourCC fourcc;
    int width, height, stride;
};

class VideoRoundTrip : public ::testing::TestWithParam<VideoCase> {};

// Sets the fields to values that differ from one another, sends one frame and checks them one by
// one, so that two fields exchanged on the way would show.
TEST_P(VideoRoundTrip, EveryFieldArrivesIntact) {
    const VideoCase c = GetParam();
    auto sender = MakeSender("video round trip");
    ASSERT_TRUE(sender);
    auto receiver = MakeReceiver(sender.get());
    ASSERT_TRUE(receiver);
    Connect(sender.get(), receiver.get());

    size_t size = size_t(c.stride) * c.height;
    // UYVA carries an alpha plane of one byte per pixel behind the colour rows. For 33x17 with
    // stride 68 that is 68 * 17 = 1156 colour bytes plus 33 * 17 = 561 alpha bytes, 1717 in all.
    if (c.fourcc == kNdiFourCC_UYVA) size += size_t(c.width) * c.height;
    auto pixels = Pattern(size, 7);
    NdiVideoFrame out;
    out.width = c.width;
    out.height = c.height;
    out.fourcc = c.fourcc;
    out.frame_rate_n = 30000;
    out.frame_rate_d = 1001;
    out.aspect_ratio = 2.39f;
    out.frame_format = kNdiFormatField1;
    out.timecode = 1234567890123;
    out.timestamp = 987654321;
    out.data = pixels.data();
    out.line_stride = c.stride;
    out.metadata = "<frame n=\"1\"/>";
    NDIlib_send_send_video_v2(sender.get(), &out);

    NdiVideoFrame in;
    // Asserted rather than expected, since the checks below read fields and pixels that exist only
    // if a video frame was captured.
    ASSERT_EQ(CaptureKind(receiver.get(), kNdiFrameVideo, &in, nullptr, nullptr), kNdiFrameVideo);
    EXPECT_EQ(in.width, c.width);
    EXPECT_EQ(in.height, c.height);
    EXPECT_EQ(in.fourcc, c.fourcc);
    EXPECT_EQ(in.frame_rate_n, 30000);
    EXPECT_EQ(in.frame_rate_d, 1001);
    EXPECT_EQ(in.aspect_ratio, 2.39f);
    EXPECT_EQ(in.frame_format, kNdiFormatField1);
    EXPECT_EQ(in.timecode, 1234567890123);
    EXPECT_EQ(in.timestamp, 987654321);
    EXPECT_EQ(in.line_stride, c.stride);
    // Must stop the test when null, because the string comparison that follows is about the text
    // and not about a missing pointer.
    ASSERT_NE(in.metadata, nullptr);
    EXPECT_STREQ(in.metadata, "<frame n=\"1\"/>");
    // Row padding is not the caller's data: only the used bytes of each row must match.
    int used = c.fourcc == kNdiFourCC_UYVY || c.fourcc == kNdiFourCC_UYVA ? (c.width + 1) / 2 * 4
                                                                          : c.width * 4;
    // In the UYVY layouts two pixels share four bytes, so an odd width is rounded up to a whole
    // pair: width 3 uses 2 pairs, 8 of its 16 stride bytes, and width 33 uses 17 pairs, all 68.
    // The assertion ends the test at the first bad row instead of reporting hundreds.
    for (int y = 0; y < c.height; ++y)
        ASSERT_EQ(std::memcmp(in.data + size_t(y) * c.stride, pixels.data() + size_t(y) * c.stride,
                              size_t(used)),
                  0)
            << "row " << y;
    // The alpha rows are exactly the width, with no padding between them, so the whole plane can
    // be compared in one go, unlike the colour rows.
    if (c.fourcc == kNdiFourCC_UYVA) {
        size_t plane = size_t(c.stride) * c.height;
        EXPECT_EQ(std::memcmp(in.data + plane, pixels.data() + plane, size_t(c.width) * c.height),
                  0);
    }
    NDIlib_recv_free_video_v2(receiver.get(), &in);
}

INSTANTIATE_TEST_SUITE_P(Formats, VideoRoundTrip,
                         ::testing::Values(VideoCase{kNdiFourCC_UYVY, 1920, 1080, 3840},
                                           VideoCase{kNdiFourCC_UYVA, 33, 17, 68},
                                           VideoCase{kNdiFourCC_BGRA, 7, 5, 28},
                                           VideoCase{kNdiFourCC_BGRX, 13, 3, 64},
                                           VideoCase{kNdiFourCC_RGBA, 1, 1, 4},
                                           VideoCase{kNdiFourCC_RGBX, 641, 9, 2564},
                                           VideoCase{kNdiFourCC_UYVY, 3, 2, 16}),
                         [](const ::testing::TestParamInfo<VideoCase>& info) {
                             // Test names must be unique within the suite and made of letters,
                             // digits and underscores. UYVY is listed twice, so the format alone
                             // would not do; size and stride are added to tell the cases apart.
                             const VideoCase& c = info.param;
                             // Reads the four bytes of the code as its letters, in memory order,
                             // which gives names like UYVY_3x2_stride16. The explicit length of 4
                             // is needed because no terminator follows them.
                             return std::string(reinterpret_cast<const char*>(&c.fourcc), 4) + "_" +
                                    std::to_string(c.width) + "x" + std::to_string(c.height) +
                                    "_stride" + std::to_string(c.stride);
                         });

// A receiver that asks for BGR order gets RGBA/RGBX with red and blue swapped (padding and
// alpha untouched), and every other format as sent.
TEST(Transport, BgrOrderAskedTurnsRgbIntoBgr) {
    // The swapped flag says whether bytes 0 and 2 of a pixel should have changed places on
    // arrival; it is kept apart from the expected format so that the label and the bytes are
    // checked independently.
    struct Case {
        NdiColorFormat asked;
        NdiFourCC sent, want;
        bool swapped;
    };
    // The first three rows need a conversion. The fourth is already in the order asked for and
    // must not be swapped a second time, and the last asks for no particular order, so RGBA has to
    // stay RGBA.
    const Case cases[] = {
        {kNdiColorBgrxBgra, kNdiFourCC_RGBA, kNdiFourCC_BGRA, true},
        {kNdiColorBgrxBgra, kNdiFourCC_RGBX, kNdiFourCC_BGRX, true},
        {kNdiColorUyvyBgra, kNdiFourCC_RGBA, kNdiFourCC_BGRA, true},
        {kNdiColorBgrxBgra, kNdiFourCC_BGRA, kNdiFourCC_BGRA, false},
        {kNdiColorFastest, kNdiFourCC_RGBA, kNdiFourCC_RGBA, false},
    };
    // One sender serves all the cases, but the colour format is part of the receiver's creation
    // settings, so the loop makes a new receiver for each case.
    auto sender = MakeSender("colour order");
    ASSERT_TRUE(sender);
    const int width = 3, height = 2, stride = 16; // 4 bytes of padding a row
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "asked " << int(c.asked) << ", sent "
                     << std::string(reinterpret_cast<const char*>(&c.sent), 4));
        auto receiver = MakeReceiver(sender.get(), kNdiBandwidthHighest, c.asked);
        ASSERT_TRUE(receiver);
        Connect(sender.get(), receiver.get());
        auto pixels = Pattern(size_t(stride) * height, 3);
        NdiVideoFrame out;
        out.width = width;
        out.height = height;
        out.fourcc = c.sent;
        out.data = pixels.data();
        out.line_stride = stride;
        NDIlib_send_send_video_v2(sender.get(), &out);

        NdiVideoFrame in;
        ASSERT_EQ(CaptureKind(receiver.get(), kNdiFrameVideo, &in, nullptr, nullptr),
                  kNdiFrameVideo);
        EXPECT_EQ(in.fourcc, c.want);
        // The loops below step through the received data with the sent stride, so a different
        // stride would make them read the wrong pixels; the test stops here instead.
        ASSERT_EQ(in.line_stride, stride);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Rows are a stride apart and pixels 4 bytes: x = 2, y = 1 is at 1 * 16 + 2 * 4 =
                // 24. Padding bytes are not visited.
                const uint8_t* got = in.data + y * stride + x * 4;
                const uint8_t* sent = pixels.data() + y * stride + x * 4;
                // With a swap, received byte 0 must equal sent byte 2 and the other way round;
                // bytes 1 and 3 stay where they were in both cases.
                EXPECT_EQ(got[0], sent[c.swapped ? 2 : 0]) << x << "," << y;
                EXPECT_EQ(got[1], sent[1]);
                EXPECT_EQ(got[2], sent[c.swapped ? 0 : 2]) << x << "," << y;
                EXPECT_EQ(got[3], sent[3]);
            }
        // The frame is released through the receiver that captured it, so this has to come before
        // the receiver is reset.
        NDIlib_recv_free_video_v2(receiver.get(), &in);
        // The old receiver must be gone from the sender's count before the next pass. Connect is
        // satisfied by one connection, so a leftover one could let the next case send before its
        // own receiver was counted.
        receiver.reset();
        ASSERT_TRUE(
            WaitFor([&] { return NDIlib_send_get_no_connections(sender.get(), 0) == 0; }, 5s));
    }
}

TEST(Transport, PlanarAudioWithStrideArrivesIntact) {
    auto sender = MakeSender("audio round trip");
    auto receiver = MakeReceiver(sender.get());
    Connect(sender.get(), receiver.get());

    // The stride is in bytes: 1601 * 4 + 12 = 6416, which is 1604 floats a channel, three more
    // than the samples need. It must stay a multiple of 4, because the sample index divides it by
    // 4.
    const int channels = 3, samples = 1601, stride = samples * 4 + 12;
    std::vector<float> data(size_t(stride / 4) * channels);
    // Channel c has amplitude c + 1, so channels that trade places or are read at the wrong stride
    // do not compare equal.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            data[size_t(c) * (stride / 4) + i] = float(c + 1) * std::sin(i * 0.01f);
    NdiAudioFrame out;
    out.sample_rate = 44100;
    out.channels = channels;
    out.samples = samples;
    out.timecode = 42;
    out.timestamp = 43;
    out.data = data.data();
    out.channel_stride = stride;
    NDIlib_send_send_audio_v2(sender.get(), &out);

    NdiAudioFrame in;
    ASSERT_EQ(CaptureKind(receiver.get(), kNdiFrameAudio, nullptr, &in, nullptr), kNdiFrameAudio);
    EXPECT_EQ(in.sample_rate, 44100);
    EXPECT_EQ(in.channels, channels);
    EXPECT_EQ(in.samples, samples);
    EXPECT_EQ(in.timecode, 42);
    EXPECT_EQ(in.timestamp, 43);
    EXPECT_EQ(in.channel_stride, stride);
    // No metadata was set on the sent frame, and its absence must arrive as a null pointer, not as
    // an empty string.
    EXPECT_EQ(in.metadata, nullptr);
    for (int c = 0; c < channels; ++c) {
        // The step from channel to channel is counted in bytes, so it is taken on a byte pointer
        // and cast back to float afterwards. The sent vector is indexed in floats instead, hence
        // the division by 4 in the comparison.
        const float* got = reinterpret_cast<const float*>(
            reinterpret_cast<const uint8_t*>(in.data) + size_t(c) * stride);
        // Compares the bits of the samples, with no tolerance, since the audio should pass through
        // unchanged. Only 1601 * 4 = 6404 bytes are compared; the 12 bytes of padding are left
        // out.
        ASSERT_EQ(std::memcmp(got, &data[size_t(c) * (stride / 4)], size_t(samples) * 4), 0)
            << "channel " << c;
    }
    NDIlib_recv_free_audio_v2(receiver.get(), &in);
}

// The messages are read in a fixed order: first the connection metadata of both sides, then an
// ordinary message each way. Taking the connection metadata out first matters, as the later
// captures expect their own message to be next.
TEST(Transport, MetadataBothWaysAndConnectionMetadata) {
    auto sender = MakeSender("metadata");
    std::string senderConn = "<ndi_product long_name=\"x\"/>";
    NdiMetadataFrame sm;
    // Only the data pointer is set here, while the receiver's message below also gives a length.
    // Both ways of passing a string must deliver the full text.
    sm.data = senderConn.data();
    NDIlib_send_add_connection_metadata(sender.get(), &sm);

    NdiRecvSettings rs;
    rs.source = *NDIlib_send_get_source_name(sender.get());
    ReceiverPtr receiver(NDIlib_recv_create_v3(&rs));
    // Added before the connection exists: must still reach the sender once connected.
    std::string format = "<ndi_format>\n   <audio_format/>\n</ndi_format>";
    NdiMetadataFrame rm;
    rm.data = format.data();
    rm.length = int(format.size());
    NDIlib_recv_add_connection_metadata(receiver.get(), &rm);
    Connect(sender.get(), receiver.get());

    NdiMetadataFrame got;
    // On the sender's side a capture yields what receivers have sent; here that is the metadata
    // registered before connecting. The wait is at most 5000 ms.
    ASSERT_EQ(NDIlib_send_capture(sender.get(), &got, 5000), kNdiFrameMetadata);
    EXPECT_EQ(std::string(got.data, size_t(got.length)), format);
    // The same struct is used for four captures, so each message is freed before the next one
    // overwrites it, with the free call of the side that captured it.
    NDIlib_send_free_metadata(sender.get(), &got);

    ASSERT_EQ(CaptureKind(receiver.get(), kNdiFrameMetadata, nullptr, nullptr, &got),
              kNdiFrameMetadata);
    EXPECT_EQ(std::string(got.data, size_t(got.length)), senderConn);
    // The text is followed by a terminator that the length does not count. The later checks depend
    // on this when they build a string from the pointer alone.
    EXPECT_EQ(got.data[got.length], '\0');
    NDIlib_recv_free_metadata(receiver.get(), &got);

    std::string tally = "<ndi_tally_echo on_program=\"true\" on_preview=\"false\"/>";
    NdiMetadataFrame tm;
    tm.data = tally.data();
    // An ordinary message carries a timecode as well as text, and 99 has to come out unchanged on
    // the receiver's side.
    tm.timecode = 99;
    NDIlib_send_send_metadata(sender.get(), &tm);
    ASSERT_EQ(CaptureKind(receiver.get(), kNdiFrameMetadata, nullptr, nullptr, &got),
              kNdiFrameMetadata);
    EXPECT_EQ(std::string(got.data), tally);
    EXPECT_EQ(got.timecode, 99);
    NDIlib_recv_free_metadata(receiver.get(), &got);

    std::string hello = "<hello/>";
    NdiMetadataFrame hm;
    hm.data = hello.data();
    // Connect has already seen the link up, so the send is expected to report success; without
    // that, the capture below would only wait for its timeout.
    ASSERT_TRUE(NDIlib_recv_send_metadata(receiver.get(), &hm));
    ASSERT_EQ(NDIlib_send_capture(sender.get(), &got, 5000), kNdiFrameMetadata);
    EXPECT_EQ(std::string(got.data), hello);
    NDIlib_send_free_metadata(sender.get(), &got);
}

TEST(Transport, UnwantedKindsAreDroppedAndNothingArrivesAsNone) {
    auto sender = MakeSender("kinds");
    auto receiver = MakeReceiver(sender.get());
    Connect(sender.get(), receiver.get());
    // Sixteen BGRA pixels make a 64-byte row, so two rows take 128 bytes, in line with the stride
    // set below.
    std::vector<uint8_t> pixels(16 * 2 * 4);
    NdiVideoFrame v;
    v.width = 16;
    v.height = 2;
    v.fourcc = kNdiFourCC_BGRA;
    v.line_stride = 64;
    v.data = pixels.data();
    std::vector<float> samples(2 * 100);
    NdiAudioFrame a;
    a.samples = 100;
    a.channel_stride = 400;
    a.data = samples.data();
    // The video goes out ahead of the audio on purpose: the capture that wants only audio must get
    // past a picture in front of it.
    NDIlib_send_send_video_v2(sender.get(), &v);
    NDIlib_send_send_audio_v2(sender.get(), &a);

    // Video not wanted: the audio frame behind it comes out first.
    NdiAudioFrame in;
    // A null pointer for a kind means that the caller does not want it. Calling the API directly
    // matters here, because CaptureKind asks for all kinds.
    ASSERT_EQ(NDIlib_recv_capture_v2(receiver.get(), nullptr, &in, nullptr, 5000), kNdiFrameAudio);
    EXPECT_EQ(in.samples, 100);
    NDIlib_recv_free_audio_v2(receiver.get(), &in);
    NdiVideoFrame vin;
    // This time video is wanted, yet nothing comes: the picture was dropped by the earlier
    // capture, not put aside for a later one.
    EXPECT_EQ(NDIlib_recv_capture_v2(receiver.get(), &vin, &in, nullptr, 200), kNdiFrameNone);
}

TEST(Transport, LowestBandwidthGetsReducedPictureBesideFullOne) {
    auto sender = MakeSender("bandwidth");
    auto full = MakeReceiver(sender.get(), kNdiBandwidthHighest);
    auto low = MakeReceiver(sender.get(), kNdiBandwidthLowest);
    // Both calls wait until the sender counts two connections, so neither receiver can miss the
    // single frame that is sent afterwards.
    Connect(sender.get(), full.get(), 2);
    Connect(sender.get(), low.get(), 2);
    // Two bytes a pixel, all 0x80. The mean of equal bytes is the same byte, so the reduced
    // picture must hold 0x80 whatever the size of the averaged block.
    std::vector<uint8_t> pixels(size_t(1920) * 1080 * 2, 0x80);
    NdiVideoFrame v;
    v.width = 1920;
    v.height = 1080;
    v.line_stride = 3840;
    v.aspect_ratio = 16.0f / 9.0f;
    v.data = pixels.data();
    NDIlib_send_send_video_v2(sender.get(), &v);

    NdiVideoFrame in;
    ASSERT_EQ(CaptureKind(full.get(), kNdiFrameVideo, &in, nullptr, nullptr), kNdiFrameVideo);
    EXPECT_EQ(in.width, 1920);
    NDIlib_recv_free_video_v2(full.get(), &in);
    ASSERT_EQ(CaptureKind(low.get(), kNdiFrameVideo, &in, nullptr, nullptr), kNdiFrameVideo);
    // A width of 1920 is reduced by 4 in both directions: 1920 / 4 = 480 and 1080 / 4 = 270, with
    // a row of 480 * 2 = 960 bytes. The aspect ratio describes the shape of the picture, so it
    // stays as sent.
    EXPECT_EQ(in.width, 480);
    EXPECT_EQ(in.height, 270);
    EXPECT_EQ(in.line_stride, 960);
    EXPECT_EQ(in.aspect_ratio, 16.0f / 9.0f);
    EXPECT_EQ(in.data[0], 0x80);
    NDIlib_recv_free_video_v2(low.get(), &in);
}

TEST(Transport, AudioClockPacesSendsToRealTime) {
    // No receiver is made: the pacing has to hold even when nobody listens.
    auto sender = MakeSender("clock", true);
    std::vector<float> samples(2 * 4800);
    NdiAudioFrame a;
    a.samples = 4800; // 100 ms at 48 kHz
    a.channel_stride = 4800 * 4;
    a.data = samples.data();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        NDIlib_send_send_audio_v2(sender.get(), &a);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Five 100 ms frames cannot return sooner than 500 ms.
    EXPECT_GE(elapsed, 500ms);
    // The upper bound is generous so that a busy machine passes, but it still catches pacing that
    // waits far too long.
    EXPECT_LT(elapsed, 5s);
}

TEST(Transport, ReceiverReconnectsWhenSourceIsPublishedAgain) {
    auto sender = MakeSender("comes back");
    // Name and address are copied into strings because the sender that supplied them is destroyed
    // halfway through the test, while the settings and the later address comparison need the text.
    std::string name = NDIlib_send_get_source_name(sender.get())->name;
    std::string firstAddress = NDIlib_send_get_source_name(sender.get())->address;
    NdiRecvSettings rs;
    rs.source.name = name.c_str();
    rs.source.address = firstAddress.c_str();
    ReceiverPtr receiver(NDIlib_recv_create_v3(&rs));
    std::string conn = "<again/>";
    NdiMetadataFrame cm;
    cm.data = conn.data();
    NDIlib_recv_add_connection_metadata(receiver.get(), &cm);
    Connect(sender.get(), receiver.get());

    sender.reset();
    // The receiver must have noticed the loss before the new sender is made. Otherwise Connect
    // could take the old connection for the new one.
    ASSERT_TRUE(WaitFor([&] { return NDIlib_recv_get_no_connections(receiver.get()) == 0; }, 5s));
    sender = MakeSender("comes back");
    // If the address were the same, retrying the remembered one would be enough to pass. A
    // different one shows that the receiver found the source again by its name.
    ASSERT_NE(std::string(NDIlib_send_get_source_name(sender.get())->address), firstAddress);
    Connect(sender.get(), receiver.get());

    // The new sender hears the receiver's connection metadata again.
    NdiMetadataFrame got;
    ASSERT_EQ(NDIlib_send_capture(sender.get(), &got, 5000), kNdiFrameMetadata);
    EXPECT_EQ(std::string(got.data), conn);
    NDIlib_send_free_metadata(sender.get(), &got);

    std::vector<float> samples(2 * 10);
    NdiAudioFrame a;
    a.samples = 10;
    a.channel_stride = 40;
    a.data = samples.data();
    // A renewed connection is not enough on its own; one short audio frame shows that media flows
    // over it too.
    NDIlib_send_send_audio_v2(sender.get(), &a);
    NdiAudioFrame in;
    ASSERT_EQ(CaptureKind(receiver.get(), kNdiFrameAudio, nullptr, &in, nullptr), kNdiFrameAudio);
    NDIlib_recv_free_audio_v2(receiver.get(), &in);
}

TEST(Transport, ReceiverDoesNotTakeAnotherSourceOnTheSamePort) {
    // A receiver created for a name that does not match what answers at the address
    // must not show that other source.
    auto sender = MakeSender("the real one");
    NdiRecvSettings rs;
    rs.source.name = "ELSEWHERE (wanted)";
    rs.source.address = NDIlib_send_get_source_name(sender.get())->address;
    ReceiverPtr receiver(NDIlib_recv_create_v3(&rs));
    std::vector<float> samples(2 * 10);
    NdiAudioFrame a;
    a.samples = 10;
    a.channel_stride = 40;
    a.data = samples.data();
    // Repeats the send so that a receiver that connected late would still be caught: five captures
    // of up to 100 ms watch for about half a second.
    for (int i = 0; i < 5; ++i) {
        NDIlib_send_send_audio_v2(sender.get(), &a);
        NdiAudioFrame in;
        EXPECT_EQ(NDIlib_recv_capture_v2(receiver.get(), nullptr, &in, nullptr, 100),
                  kNdiFrameNone);
    }
    // The refusal has to be visible on the sender's side as well, where the mismatched receiver
    // must not be counted.
    EXPECT_EQ(NDIlib_send_get_no_connections(sender.get(), 0), 0);
}

TEST(Transport, ApiToleratesNullAndBadInput) {
    EXPECT_EQ(NDIlib_send_create(nullptr), nullptr);
    // Settings without a name are refused, just like a null pointer.
    NdiSendSettings unnamed;
    EXPECT_EQ(NDIlib_send_create(&unnamed), nullptr);
    EXPECT_EQ(NDIlib_recv_create_v3(nullptr), nullptr);
    NdiRecvSettings empty;
    EXPECT_EQ(NDIlib_recv_create_v3(&empty), nullptr);
    // A null receiver is reported as an error, which callers can tell apart from kNdiFrameNone,
    // the result for a timeout.
    EXPECT_EQ(NDIlib_recv_capture_v2(nullptr, nullptr, nullptr, nullptr, 0), kNdiFrameError);
    // These calls return nothing to check; the test passes them by coming back without a crash.
    NDIlib_recv_free_video_v2(nullptr, nullptr);
    NDIlib_send_destroy(nullptr);
    NDIlib_recv_destroy(nullptr);
    NDIlib_find_destroy(nullptr);
    // Starts at a value other than zero, so the check below proves that the call wrote the count
    // even though it had no finder.
    uint32_t count = 5;
    EXPECT_EQ(NDIlib_find_get_current_sources(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0u);

    auto sender = MakeSender("bad frames");
    NdiVideoFrame v; // no data
    NDIlib_send_send_video_v2(sender.get(), &v);
    std::vector<uint8_t> pixels(64);
    v.data = pixels.data();
    // Only 64 bytes stand behind this frame, so the size has to be refused before any pixel is
    // read.
    v.width = 100000; // beyond the limits: ignored, not sent
    v.height = 1;
    v.line_stride = 400000;
    NDIlib_send_send_video_v2(sender.get(), &v);
    auto receiver = MakeReceiver(sender.get());
    // Connecting after the bad frames shows that the sender still accepts receivers.
    Connect(sender.get(), receiver.get());
    NdiVideoFrame in;
    EXPECT_EQ(NDIlib_recv_capture_v2(receiver.get(), &in, nullptr, nullptr, 200), kNdiFrameNone);
    // Freeing twice, or something never captured, does nothing.
    NDIlib_recv_free_video_v2(receiver.get(), &in);
}

TEST(Runtime, VersionEndsWithItsNumber) {
    EXPECT_TRUE(NDIlib_initialize());
    EXPECT_TRUE(NDIlib_is_supported_CPU());
    std::string version = NDIlib_version();
    // Takes what follows the last space. If there is no space, rfind gives npos, and npos + 1
    // wraps to 0, so the whole string is used.
    std::string last = version.substr(version.rfind(' ') + 1);
    ASSERT_FALSE(last.empty());
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(last[0]))) << version;
    EXPECT_NE(last.find('.'), std::string::npos) << version;
}

} // namespace
