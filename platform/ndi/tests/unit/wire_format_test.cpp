// SPDX-License-Identifier: Apache-2.0
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/ndi/wire_format.h"

namespace tessaly::ndi::wire {
namespace {

// Exercises the binary message format in three layers: the fixed fields, the header, and the
// checks on decoded sizes. Encoding and decoding carry values through unchanged, even impossible
// ones. DecodeHeader refuses by magic, type and payload size, and the Validate functions then
// compare the fields with each other and with the payload length. One test ties the layers
// together by building the largest valid messages and holding them against the header limit.
constexpr uint32_t kNv12 = NdiMakeFourCC('N', 'V', '1', '2');
// The tables for the Validate functions use this number rather than kMaxMetadataBytes, so a
// changed limit makes them fail instead of moving along with it.
constexpr uint32_t kMiB = 1u << 20;

// Exact-size buffers, so that an encoder writing past its fields is caught by ASan.
TEST(WireFormat, FixedFieldsRoundTrip) {
    // The values differ between fields and use awkward parts of each range: a negative height, a
    // timecode beyond 32 bits, a dataSize with its top bit set. Swapped or truncated fields
    // therefore show. ValidateVideo would refuse a negative height, but decoding does not judge.
    VideoFields v{.width = 1920,
                  .height = -1080,
                  .fourcc = kNdiFourCC_UYVA,
                  .frameRateN = 30000,
                  .frameRateD = 1001,
                  .aspect = 16.0f / 9.0f,
                  .frameFormat = kNdiFormatField1,
                  .lineStride = 3840,
                  .timecode = -123456789012345,
                  .timestamp = INT64_MAX,
                  .dataSize = 0xFEDCBA98,
                  .metadataSize = 17};
    std::vector<uint8_t> vb(kVideoFieldsSize);
    EncodeVideo(v, vb.data());
    VideoFields v2 = DecodeVideo(vb.data());
    EXPECT_EQ(v2.width, v.width);
    EXPECT_EQ(v2.height, v.height);
    EXPECT_EQ(v2.fourcc, v.fourcc);
    EXPECT_EQ(v2.frameRateN, v.frameRateN);
    EXPECT_EQ(v2.frameRateD, v.frameRateD);
    // 16/9 has no exact binary form, yet plain equality is right, since the round trip must return
    // the very same float.
    EXPECT_EQ(v2.aspect, v.aspect);
    EXPECT_EQ(v2.frameFormat, v.frameFormat);
    EXPECT_EQ(v2.lineStride, v.lineStride);
    EXPECT_EQ(v2.timecode, v.timecode);
    EXPECT_EQ(v2.timestamp, v.timestamp);
    EXPECT_EQ(v2.dataSize, v.dataSize);
    EXPECT_EQ(v2.metadataSize, v.metadataSize);

    AudioFields a{.sampleRate = 48000,
                  .channels = 64,
                  .samples = -1,
                  .channelStride = 7680,
                  .timecode = INT64_MIN,
                  .timestamp = 42,
                  .dataSize = 0x80000001,
                  .metadataSize = kMaxMetadataBytes};
    std::vector<uint8_t> ab(kAudioFieldsSize);
    EncodeAudio(a, ab.data());
    AudioFields a2 = DecodeAudio(ab.data());
    EXPECT_EQ(a2.sampleRate, a.sampleRate);
    EXPECT_EQ(a2.channels, a.channels);
    EXPECT_EQ(a2.samples, a.samples);
    EXPECT_EQ(a2.channelStride, a.channelStride);
    EXPECT_EQ(a2.timecode, a.timecode);
    EXPECT_EQ(a2.timestamp, a.timestamp);
    EXPECT_EQ(a2.dataSize, a.dataSize);
    EXPECT_EQ(a2.metadataSize, a.metadataSize);

    std::vector<uint8_t> mb(kMetadataFieldsSize);
    EncodeMetadata({-5, 0xFFFFFFFF}, mb.data());
    MetadataFields m = DecodeMetadata(mb.data());
    EXPECT_EQ(m.timecode, -5);
    EXPECT_EQ(m.size, 0xFFFFFFFFu);

    std::vector<uint8_t> hb(kHelloFieldsSize);
    // Version 7 comes back as sent, because comparing it with kProtocolVersion is the work of
    // ValidateHello.
    EncodeHello({7, kNdiBandwidthLowest, 4096}, hb.data());
    HelloFields h = DecodeHello(hb.data());
    EXPECT_EQ(h.version, 7u);
    EXPECT_EQ(h.bandwidth, kNdiBandwidthLowest);
    EXPECT_EQ(h.nameSize, 4096u);

    std::vector<uint8_t> wb(kWelcomeFieldsSize);
    // The buffer is reused, so each encoding must fully replace the status written before it.
    for (WelcomeStatus s : {WelcomeStatus::Ok, WelcomeStatus::WrongName, WelcomeStatus::Full}) {
        EncodeWelcome(s, wb.data());
        EXPECT_EQ(DecodeWelcome(wb.data()), s);
    }
}

TEST(WireFormat, HeaderRoundTripAndLayout) {
    uint8_t buf[kHeaderSize];
    // Four different bytes make a swapped or lost byte visible. The size, 16909060, must also lie
    // within the audio limit, because DecodeHeader refuses a size that does not suit the type.
    EncodeHeader({MsgType::Audio, 0x01020304}, buf);
    // The magic opens every message so that a peer speaking something else is refused.
    EXPECT_EQ(std::memcmp(buf, "TNDM", 4), 0);
    auto h = DecodeHeader(buf);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->type, MsgType::Audio);
    EXPECT_EQ(h->payloadSize, 0x01020304u);
}

struct HeaderCase {
    const char* name;
    uint32_t magic;
    // A plain number, so that the table can hold types DecodeHeader must refuse, such as 0 and 7.
    uint32_t type;
    uint64_t payload; // truncated to 32 bits on the wire
    bool ok;
};

TEST(WireFormat, DecodeHeaderChecksMagicTypeAndSize) {
    const uint64_t maxVideo = MaxPayloadSize(MsgType::Video);
    // A welcome must have exactly its fixed size, while the other types accept a range that starts
    // at their fixed fields. 0x10003 holds 3 in its low 16 bits, so a decoder reading just those
    // would take it for video.
    const HeaderCase cases[] = {
        {"smallest hello", kMagic, 1, kHelloFieldsSize, true},
        {"largest hello", kMagic, 1, kHelloFieldsSize + kMaxNameBytes, true},
        {"hello name too long", kMagic, 1, kHelloFieldsSize + kMaxNameBytes + 1, false},
        {"welcome", kMagic, 2, kWelcomeFieldsSize, true},
        {"welcome with extra bytes", kMagic, 2, kWelcomeFieldsSize + 1, false},
        {"welcome too short", kMagic, 2, kWelcomeFieldsSize - 1, false},
        {"video fields only", kMagic, 3, kVideoFieldsSize, true},
        {"video shorter than its fields", kMagic, 3, kVideoFieldsSize - 1, false},
        {"largest video", kMagic, 3, maxVideo, true},
        {"video over the largest", kMagic, 3, maxVideo + 1, false},
        {"video of 4 GiB", kMagic, 3, 0xFFFFFFFF, false},
        {"audio shorter than its fields", kMagic, 4, kAudioFieldsSize - 1, false},
        {"audio over the largest", kMagic, 4, MaxPayloadSize(MsgType::Audio) + 1, false},
        {"largest metadata", kMagic, 5, kMetadataFieldsSize + kMaxMetadataBytes, true},
        {"metadata too long", kMagic, 5, kMetadataFieldsSize + kMaxMetadataBytes + 1, false},
        {"connection metadata", kMagic, 6, kMetadataFieldsSize, true},
        {"connection metadata too long", kMagic, 6, kMetadataFieldsSize + kMaxMetadataBytes + 1,
         false},
        {"empty payload", kMagic, 5, 0, false},
        {"type 0", kMagic, 0, 16, false},
        {"type 7", kMagic, 7, 16, false},
        {"type with high bits", kMagic, 0x10003, kVideoFieldsSize, false},
        {"bad magic", kMagic ^ 1, 5, kMetadataFieldsSize, false},
        {"magic byte-swapped", __builtin_bswap32(kMagic), 5, kMetadataFieldsSize, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buf[kHeaderSize];
        // Raw bytes, since EncodeHeader can only write our own magic and known types.
        uint32_t words[4] = {c.magic, c.type, uint32_t(c.payload), 0};
        // The words are copied in the machine's own byte order, so the accepted cases need
        // DecodeHeader to read that order too.
        std::memcpy(buf, words, sizeof buf);
        auto h = DecodeHeader(buf);
        EXPECT_EQ(h.has_value(), c.ok);
        // h guards the dereference, and c.ok keeps a wrongly accepted header from adding failures
        // to the one just reported.
        if (h && c.ok) {
            EXPECT_EQ(uint32_t(h->type), c.type);
            EXPECT_EQ(h->payloadSize, uint32_t(c.payload));
        }
    }
}

// The header limit must let through every message the field checks accept.
TEST(WireFormat, LargestValidMessagesPassTheHeaderLimit) {
    for (uint32_t fourcc : {kNdiFourCC_UYVY, kNdiFourCC_UYVA, kNdiFourCC_BGRA, kNdiFourCC_RGBX}) {
        SCOPED_TRACE(fourcc);
        VideoFields f;
        f.fourcc = fourcc;
        f.width = kMaxWidth;
        f.height = kMaxHeight;
        // For BGRA this gives 8192 * 4 + 4096 = 36864 bytes a row, and with 4320 rows 159252480
        // bytes of picture.
        f.lineStride = int32_t(MinLineStride(fourcc, kMaxWidth) + kMaxStridePadding);
        auto size = VideoDataSize(fourcc, f.width, f.height, f.lineStride);
        ASSERT_TRUE(size);
        f.dataSize = uint32_t(*size);
        f.metadataSize = kMaxMetadataBytes;
        // Summed in 64 bits and checked before the cast to 32, as a wrapped value would make the
        // two checks below meaningless.
        uint64_t payload = kVideoFieldsSize + *size + kMaxMetadataBytes;
        ASSERT_LE(payload, 0xFFFFFFFFu);
        EXPECT_TRUE(ValidateVideo(f, uint32_t(payload)));
        EXPECT_LE(payload, MaxPayloadSize(MsgType::Video));
    }
    AudioFields a;
    a.sampleRate = kMaxSampleRate;
    a.channels = kMaxChannels;
    a.samples = kMaxSampleRate;
    // One second of samples is the most a message may hold. At 4 bytes a sample that is 384000 * 4
    // + 4096 = 1540096 bytes a channel, and 98566144 for 64 channels.
    a.channelStride = kMaxSampleRate * 4 + kMaxStridePadding;
    a.dataSize = uint32_t(a.channelStride) * kMaxChannels;
    a.metadataSize = kMaxMetadataBytes;
    uint64_t payload = kAudioFieldsSize + uint64_t(a.dataSize) + kMaxMetadataBytes;
    EXPECT_TRUE(ValidateAudio(a, uint32_t(payload)));
    EXPECT_LE(payload, MaxPayloadSize(MsgType::Audio));
}

struct VideoCase {
    const char* name;
    uint32_t fourcc;
    // Signed, so that the table can offer negative dimensions and strides.
    int32_t width, height, stride;
    uint32_t dataSize, metadataSize;
    int64_t payloadDelta; // added to the payload size the fields call for
    bool ok;
};

TEST(WireFormat, ValidateVideo) {
    // UYVY stores pixels in pairs of 4 bytes, so width 17 needs 9 pairs and a stride of 36, while
    // 34 cuts the last pair. UYVA adds one alpha byte per pixel: 32 * 16 + 16 * 16 = 768 bytes. A
    // BGRA row of 16 pixels needs 64 bytes and may have up to 4096 more as padding. dataSize must
    // match exactly, so 1023 and 1025 both fail where 1024 is right.
    const VideoCase cases[] = {
        {"1080p UYVY", kNdiFourCC_UYVY, 1920, 1080, 3840, 3840 * 1080, 0, 0, true},
        {"largest BGRA", kNdiFourCC_BGRA, 8192, 4320, 32768, 32768u * 4320, 0, 0, true},
        {"too wide", kNdiFourCC_BGRA, 8193, 2, 32772, 32772 * 2, 0, 0, false},
        {"too tall", kNdiFourCC_BGRA, 16, 4321, 64, 64 * 4321, 0, 0, false},
        {"width 0", kNdiFourCC_UYVY, 0, 1080, 0, 0, 0, 0, false},
        {"height 0", kNdiFourCC_UYVY, 1920, 0, 3840, 0, 0, 0, false},
        {"negative width", kNdiFourCC_BGRA, -4, 2, 16, 32, 0, 0, false},
        {"negative height", kNdiFourCC_BGRA, 4, -2, 16, 0, 0, 0, false},
        {"unknown FourCC", kNv12, 16, 16, 64, 1024, 0, 0, false},
        {"stride below the row", kNdiFourCC_BGRA, 16, 16, 63, 63 * 16, 0, 0, false},
        {"negative stride", kNdiFourCC_BGRA, 16, 16, -64, 0, 0, 0, false},
        {"largest padding", kNdiFourCC_BGRA, 16, 2, 64 + 4096, (64 + 4096) * 2, 0, 0, true},
        {"too much padding", kNdiFourCC_BGRA, 16, 2, 64 + 4097, (64 + 4097) * 2, 0, 0, false},
        {"UYVA with its alpha plane", kNdiFourCC_UYVA, 16, 16, 32, 32 * 16 + 16 * 16, 0, 0, true},
        {"UYVA without alpha plane", kNdiFourCC_UYVA, 16, 16, 32, 32 * 16, 0, 0, false},
        {"odd UYVY width, last pair whole", kNdiFourCC_UYVY, 17, 2, 36, 72, 0, 0, true},
        {"odd UYVY width, last pair cut", kNdiFourCC_UYVY, 17, 2, 34, 68, 0, 0, false},
        {"data one byte short", kNdiFourCC_BGRA, 16, 16, 64, 1023, 0, 0, false},
        {"data one byte long", kNdiFourCC_BGRA, 16, 16, 64, 1025, 0, 0, false},
        {"largest metadata", kNdiFourCC_BGRA, 16, 16, 64, 1024, kMiB, 0, true},
        {"metadata too long", kNdiFourCC_BGRA, 16, 16, 64, 1024, kMiB + 1, 0, false},
        {"metadata size of 4 GiB", kNdiFourCC_BGRA, 16, 16, 64, 1024, 0xFFFFFFFF, 0, false},
        {"payload one byte long", kNdiFourCC_BGRA, 16, 16, 64, 1024, 5, 1, false},
        {"payload one byte short", kNdiFourCC_BGRA, 16, 16, 64, 1024, 5, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table leaves out fields such as frame rate and frame format, so the accepted cases
        // need ValidateVideo to accept what a default VideoFields holds there.
        VideoFields f;
        f.fourcc = c.fourcc;
        f.width = c.width;
        f.height = c.height;
        f.lineStride = c.stride;
        f.dataSize = c.dataSize;
        f.metadataSize = c.metadataSize;
        // Widening the first operand makes the whole sum 64-bit. With a metadata size of
        // 0xFFFFFFFF the cast below cuts it to kVideoFieldsSize + 1023, the same value a 32-bit
        // sum inside the check would reach, and the case must still be refused.
        int64_t payload = int64_t(kVideoFieldsSize) + c.dataSize + c.metadataSize + c.payloadDelta;
        std::string why;
        EXPECT_EQ(ValidateVideo(f, uint32_t(payload), &why), c.ok);
        // A reason is given exactly when the message is refused. The string is new for each case,
        // so an earlier reason cannot count.
        EXPECT_EQ(why.empty(), c.ok) << why;
    }
}

struct AudioCase {
    const char* name;
    int32_t rate, channels, samples, stride;
    uint32_t dataSize, metadataSize;
    int64_t payloadDelta;
    bool ok;
};

TEST(WireFormat, ValidateAudio) {
    // Each channel has its own run of 4-byte samples: 1920 samples need a stride of 7680, and two
    // channels 15360 bytes. A stride of 7676 is one sample short. The sample count may not exceed
    // the rate, so 48000 passes and 48001 fails.
    const AudioCase cases[] = {
        {"stereo 40 ms", 48000, 2, 1920, 7680, 15360, 0, 0, true},
        {"64 channels", 48000, 64, 1920, 7680, 7680 * 64, 0, 0, true},
        {"65 channels", 48000, 65, 1920, 7680, 7680 * 65, 0, 0, false},
        {"negative channels", 48000, -1, 1920, 7680, 0, 0, 0, false},
        {"one second", 48000, 1, 48000, 192000, 192000, 0, 0, true},
        {"more samples than the rate", 48000, 1, 48001, 192004, 192004, 0, 0, false},
        {"negative samples", 48000, 1, -1, 0, 0, 0, 0, false},
        {"rate 0", 0, 1, 0, 0, 0, 0, 0, false},
        {"negative rate", -48000, 1, 10, 40, 40, 0, 0, false},
        {"largest rate", 384000, 1, 384000, 1536000, 1536000, 0, 0, true},
        {"rate over the largest", 384001, 1, 10, 40, 40, 0, 0, false},
        {"stride below the samples", 48000, 2, 1920, 7676, 15352, 0, 0, false},
        {"negative stride", 48000, 2, 1920, -7680, 0, 0, 0, false},
        {"largest padding", 48000, 2, 1920, 7680 + 4096, (7680 + 4096) * 2, 0, 0, true},
        {"too much padding", 48000, 2, 1920, 7680 + 4097, (7680 + 4097) * 2, 0, 0, false},
        {"data one byte short", 48000, 2, 1920, 7680, 15359, 0, 0, false},
        {"largest metadata", 48000, 2, 1920, 7680, 15360, kMiB, 0, true},
        {"metadata too long", 48000, 2, 1920, 7680, 15360, kMiB + 1, 0, false},
        {"payload one byte long", 48000, 2, 1920, 7680, 15360, 3, 1, false},
        {"payload one byte short", 48000, 2, 1920, 7680, 15360, 3, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFields f;
        f.sampleRate = c.rate;
        f.channels = c.channels;
        f.samples = c.samples;
        f.channelStride = c.stride;
        f.dataSize = c.dataSize;
        f.metadataSize = c.metadataSize;
        // With a delta of 0 the payload is exactly what the fields add up to, so a refusal then
        // comes from the fields themselves.
        int64_t payload = int64_t(kAudioFieldsSize) + c.dataSize + c.metadataSize + c.payloadDelta;
        std::string why;
        EXPECT_EQ(ValidateAudio(f, uint32_t(payload), &why), c.ok);
        EXPECT_EQ(why.empty(), c.ok) << why;
    }
}

TEST(WireFormat, ValidateMetadataAndHello) {
    struct MetaCase {
        const char* name;
        uint32_t size;
        int64_t payloadDelta;
        bool ok;
    };
    // Empty metadata is valid, and the limit of 1 MiB is inclusive. With size 10 the payload must
    // be the fixed fields plus 10, so one byte more or less fails.
    const MetaCase metaCases[] = {
        {"empty", 0, 0, true},
        {"largest", kMiB, 0, true},
        {"too long", kMiB + 1, 0, false},
        {"payload long", 10, 1, false},
        {"payload short", 10, -1, false},
    };
    for (const auto& c : metaCases) {
        SCOPED_TRACE(c.name);
        int64_t payload = int64_t(kMetadataFieldsSize) + c.size + c.payloadDelta;
        std::string why;
        EXPECT_EQ(ValidateMetadata({0, c.size}, uint32_t(payload), &why), c.ok);
        EXPECT_EQ(why.empty(), c.ok) << why;
    }

    struct HelloCase {
        const char* name;
        uint32_t version, nameSize;
        int64_t payloadDelta;
        bool ok;
    };
    // The version must match exactly, so both 0 and kProtocolVersion + 1 fail with an otherwise
    // good name. A name may take 4096 bytes, and 4097 is one too many.
    const HelloCase helloCases[] = {
        {"name", kProtocolVersion, 12, 0, true},
        {"longest name", kProtocolVersion, 4096, 0, true},
        {"name too long", kProtocolVersion, 4097, 0, false},
        {"older version", 0, 12, 0, false},
        {"newer version", kProtocolVersion + 1, 12, 0, false},
        {"payload long", kProtocolVersion, 12, 1, false},
        {"payload short", kProtocolVersion, 12, -1, false},
    };
    for (const auto& c : helloCases) {
        SCOPED_TRACE(c.name);
        int64_t payload = int64_t(kHelloFieldsSize) + c.nameSize + c.payloadDelta;
        std::string why;
        // No name bytes are passed, just their count, so the check can run before the name itself
        // is looked at.
        EXPECT_EQ(
            ValidateHello({c.version, kNdiBandwidthHighest, c.nameSize}, uint32_t(payload), &why),
            c.ok);
        EXPECT_EQ(why.empty(), c.ok) << why;
    }
}

} // namespace
} // namespace tessaly::ndi::wire
