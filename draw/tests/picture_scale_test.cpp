// SPDX-License-Identifier: Apache-2.0
// Reduction by averaging: every source pixel counts once, in exactly one target pixel.

#include <gtest/gtest.h>
#include <vector>

#include "draw/picture_scale.h"

using tessaly::meter::AreaAverager;

namespace {

TEST(AreaAverager, AveragesEachTargetPixelsAreaInBothDepths) {
    // 4 x 2 source, 3 bytes a pixel with 2 bytes of padding a row: each 2 x 2 block has
    // its own mean.
    const std::vector<uint8_t> src24 = {
        0,   0,   0,   100, 100, 100, 10, 20, 30, 10, 20, 30, 0xee, 0xee, //
        200, 200, 200, 100, 100, 101, 10, 20, 30, 12, 22, 34, 0xee, 0xee,
    };
    std::vector<uint32_t> out(2, 0);
    AreaAverager averager;
    averager.Reduce(src24.data(), 4, 2, 14, 3, out.data(), 2, 1, 8);
    // (0+100+200+100)/4 = 100, red (0+100+200+101)/4 = 100.25 -> 100; (10,20,30) and
    // (10.5 -> 11, 20.5 -> 21, 31).
    EXPECT_EQ(out[0], 0xff646464u);
    EXPECT_EQ(out[1], 0xff1f150bu);

    // 32-bit source, the fourth byte ignored; a 1:1 "reduction" copies.
    const std::vector<uint8_t> src32 = {1, 2, 3, 99, 4, 5, 6, 99};
    averager.Reduce(src32.data(), 2, 1, 8, 4, out.data(), 2, 1, 8);
    EXPECT_EQ(out[0], 0xff030201u);
    EXPECT_EQ(out[1], 0xff060504u);
}

TEST(AreaAverager, FineStripesBecomeTheirMeanAtUnevenRatios) {
    // 480 x 270 of alternating black and white columns into 213 x 111: every target pixel
    // covers two or three columns, so it is mid grey (85, 128 or 170), never black or white.
    const int w = 480, h = 270;
    std::vector<uint8_t> src(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                src[(size_t(y) * w + x) * 3 + c] = x % 2 ? 255 : 0;
    std::vector<uint32_t> out(size_t(213) * 111, 0);
    AreaAverager averager;
    averager.Reduce(src.data(), w, h, w * 3, 3, out.data(), 213, 111, 213 * 4);
    for (uint32_t px : out) {
        const uint32_t blue = px & 0xff;
        ASSERT_GE(blue, 85u);
        ASSERT_LE(blue, 170u);
        ASSERT_EQ(px, 0xff000000u | blue << 16 | blue << 8 | blue); // grey: no lane mixed in
    }
}

TEST(AreaAverager, RefusesToEnlargeOrBadDepths) {
    const std::vector<uint8_t> src(12, 7);
    std::vector<uint32_t> out(4, 0);
    AreaAverager averager;
    averager.Reduce(src.data(), 2, 2, 6, 3, out.data(), 3, 1, 12); // wider than the source
    averager.Reduce(src.data(), 2, 2, 6, 2, out.data(), 1, 1, 4);  // 16 bits a pixel
    EXPECT_EQ(out, std::vector<uint32_t>(4, 0));
}

} // namespace
