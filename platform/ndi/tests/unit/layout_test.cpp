// SPDX-License-Identifier: Apache-2.0
// The descriptors cross into the vendor's runtime as they are: their sizes and field
// offsets must be the vendor's, as published for x86-64.

#include <cstddef>
#include <gtest/gtest.h>

#include "platform/ndi/ndi_runtime.h"

namespace {

// Compares the real size and field offsets of each descriptor, as the compiler lays them out, with
// a table of expected numbers. Two macros fill in the rows, pairing a printable name with the
// measured and the wanted value, and one loop checks them all. A second group of checks pins
// constants whose numeric values matter as much as the layout does.
struct Layout {
    const char* what;
    size_t got, want;
};

// The preprocessor turns both arguments into text and the adjacent literals join, so
// TESSALY_AT(NdiSource, address, 8) yields the label "NdiSource.address", the measured offset and
// 8.
#define TESSALY_AT(type, field, want)                                                              \
    { #type "." #field, offsetof(type, field), want }
// The size counts padding at the tail, which no offset row shows: the last field of
// NdiSendSettings starts at 17, yet the whole takes 24 bytes.
#define TESSALY_SIZE(type, want)                                                                   \
    { "sizeof " #type, sizeof(type), want }

TEST(DescriptorLayout, MatchesTheVendorsInterface) {
    const Layout table[] = {
        TESSALY_SIZE(NdiSource, 16),
        TESSALY_AT(NdiSource, name, 0),
        TESSALY_AT(NdiSource, address, 8),

        TESSALY_SIZE(NdiFindSettings, 24),
        TESSALY_AT(NdiFindSettings, show_local_sources, 0),
        TESSALY_AT(NdiFindSettings, groups, 8),
        TESSALY_AT(NdiFindSettings, extra_ips, 16),

        TESSALY_SIZE(NdiRecvSettings, 40),
        TESSALY_AT(NdiRecvSettings, source, 0),
        TESSALY_AT(NdiRecvSettings, color_format, 16),
        TESSALY_AT(NdiRecvSettings, bandwidth, 20),
        TESSALY_AT(NdiRecvSettings, allow_fields, 24),
        TESSALY_AT(NdiRecvSettings, recv_name, 32),

        TESSALY_SIZE(NdiSendSettings, 24),
        TESSALY_AT(NdiSendSettings, name, 0),
        TESSALY_AT(NdiSendSettings, groups, 8),
        TESSALY_AT(NdiSendSettings, clock_video, 16),
        TESSALY_AT(NdiSendSettings, clock_audio, 17),

        TESSALY_SIZE(NdiVideoFrame, 72),
        TESSALY_AT(NdiVideoFrame, width, 0),
        TESSALY_AT(NdiVideoFrame, height, 4),
        TESSALY_AT(NdiVideoFrame, fourcc, 8),
        TESSALY_AT(NdiVideoFrame, frame_rate_n, 12),
        TESSALY_AT(NdiVideoFrame, frame_rate_d, 16),
        TESSALY_AT(NdiVideoFrame, aspect_ratio, 20),
        TESSALY_AT(NdiVideoFrame, frame_format, 24),
        TESSALY_AT(NdiVideoFrame, timecode, 32),
        TESSALY_AT(NdiVideoFrame, data, 40),
        TESSALY_AT(NdiVideoFrame, line_stride, 48),
        TESSALY_AT(NdiVideoFrame, metadata, 56),
        TESSALY_AT(NdiVideoFrame, timestamp, 64),

        TESSALY_SIZE(NdiAudioFrame, 56),
        TESSALY_AT(NdiAudioFrame, sample_rate, 0),
        TESSALY_AT(NdiAudioFrame, channels, 4),
        TESSALY_AT(NdiAudioFrame, samples, 8),
        TESSALY_AT(NdiAudioFrame, timecode, 16),
        TESSALY_AT(NdiAudioFrame, data, 24),
        TESSALY_AT(NdiAudioFrame, channel_stride, 32),
        TESSALY_AT(NdiAudioFrame, metadata, 40),
        TESSALY_AT(NdiAudioFrame, timestamp, 48),

        TESSALY_SIZE(NdiMetadataFrame, 24),
        TESSALY_AT(NdiMetadataFrame, length, 0),
        TESSALY_AT(NdiMetadataFrame, timecode, 8),
        TESSALY_AT(NdiMetadataFrame, data, 16),

        TESSALY_SIZE(NdiFourCC, 4),
        TESSALY_SIZE(NdiFrameType, 4),
        TESSALY_SIZE(NdiFrameFormat, 4),
        TESSALY_SIZE(NdiColorFormat, 4),
        TESSALY_SIZE(NdiBandwidth, 4),
        TESSALY_SIZE(bool, 1),
    };
    // EXPECT rather than ASSERT, so one shifted field does not hide the rows after it; the label
    // tells which row failed.
    for (const auto& row : table)
        EXPECT_EQ(row.got, row.want) << row.what;

    // Values the vendor's runtime gives meaning to.
    EXPECT_EQ(kNdiFourCC_UYVY, 0x59565955u);
    // The first letter sits in the lowest byte: B is 0x42, G 0x47, R 0x52 and A 0x41, so
    // little-endian memory reads B, G, R, A.
    EXPECT_EQ(kNdiFourCC_BGRA, 0x41524742u);
    EXPECT_EQ(int(kNdiColorFastest), 100);
    EXPECT_EQ(int(kNdiBandwidthHighest), 100);
    EXPECT_EQ(int(kNdiFrameStatusChange), 100);
    EXPECT_EQ(kNdiTimecodeSynthesize, INT64_MAX);
}

} // namespace
