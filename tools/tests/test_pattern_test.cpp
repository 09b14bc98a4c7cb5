// SPDX-License-Identifier: Apache-2.0
#include "tools/test_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace tessaly::tools {
namespace {

// Renders TestPattern pictures and checks the bytes in the buffer against known bars, a ramp, a
// moving box and a black picture. Most tests follow one path: construct with a size and pixel
// format, call Render with a frame number, then read Data() by LineStride(). Two tests compare a
// reused object with a newly built one, because a picture must depend on its frame number alone
// and not on what was drawn before. The formats below drive the tests that have to hold for packed
// RGB, 4:2:2 and 4:2:2 with a separate alpha plane alike.
constexpr std::array<NdiFourCC, 6> kAll = {kNdiFourCC_UYVY, kNdiFourCC_UYVA, kNdiFourCC_BGRA,
                                           kNdiFourCC_BGRX, kNdiFourCC_RGBA, kNdiFourCC_RGBX};

// Takes the whole buffer, including the alpha plane of UYVA, so a comparison covers every byte.
// Being a copy, it keeps one picture while the same object renders the next.
std::vector<uint8_t> Copy(const TestPattern& p) {
    return {p.Data(), p.Data() + p.Size()};
}

// 75% bars left to right, as R, G, B.
constexpr std::array<std::array<int, 3>, 7> kBarsRgb = {{{191, 191, 191},
                                                         {191, 191, 0},
                                                         {0, 191, 191},
                                                         {0, 191, 0},
                                                         {191, 0, 191},
                                                         {191, 0, 0},
                                                         {0, 0, 191}}};

// One table of expected colours serves four formats, since only the position of each component
// within the four bytes changes. A 75% component is 0.75 * 255 = 191.25, stored as 191.
TEST(TestPattern, RgbBarsInEachByteOrder) {
    struct Order {
        NdiFourCC fourcc;
        int r, g, b, a; // byte index of each component
    };
    for (const Order& o :
         {Order{kNdiFourCC_BGRA, 2, 1, 0, 3}, Order{kNdiFourCC_BGRX, 2, 1, 0, 3},
          Order{kNdiFourCC_RGBA, 0, 1, 2, 3}, Order{kNdiFourCC_RGBX, 0, 1, 2, 3}}) {
        TestPattern p(1920, 1080, o.fourcc);
        p.Render(0);
        ASSERT_EQ(p.LineStride(), 1920 * 4);
        ASSERT_EQ(p.Size(), size_t(1920 * 4 * 1080));
        for (int bar = 0; bar < 7; ++bar) {
            // Sampling mid-bar keeps clear of the edges, as 1920 / 7 is not a whole number. Bar 3
            // gives 7 * 1920 / 14 = 960, the centre of the picture.
            const int x = (2 * bar + 1) * 1920 / 14; // middle of the bar
            const uint8_t* px = p.Data() + 20 * p.LineStride() + x * 4;
            EXPECT_EQ(px[o.r], kBarsRgb[size_t(bar)][0]) << o.fourcc << " bar " << bar;
            EXPECT_EQ(px[o.g], kBarsRgb[size_t(bar)][1]) << o.fourcc << " bar " << bar;
            EXPECT_EQ(px[o.b], kBarsRgb[size_t(bar)][2]) << o.fourcc << " bar " << bar;
            EXPECT_EQ(px[o.a], 255) << o.fourcc << " bar " << bar;
        }
        // The bottom band is a ramp from black to white.
        const uint8_t* last = p.Data() + 1079 * p.LineStride();
        // The ramp must reach both ends of the range exactly: 0 in the first pixel and 255 in
        // pixel 1919. One component is read at each end.
        EXPECT_EQ(last[o.r], 0);
        EXPECT_EQ(last[1919 * 4 + o.g], 255);
    }
}

// BT.709 limited-range values of 75% bars (as published for HD test signals).
TEST(TestPattern, UyvyBars) {
    // Each row is Y, Cb, Cr. For the first bar, Y is 16 + 0.75 * 219 = 180.25, stored as 180, and
    // both chroma values sit at the neutral 128.
    constexpr std::array<std::array<int, 3>, 7> kYCbCr = {{{180, 128, 128},
                                                           {168, 44, 136},
                                                           {145, 147, 44},
                                                           {133, 63, 52},
                                                           {63, 193, 204},
                                                           {51, 109, 212},
                                                           {28, 212, 120}}};
    TestPattern p(1920, 1080, kNdiFourCC_UYVY);
    p.Render(0);
    ASSERT_EQ(p.LineStride(), 1920 * 2);
    for (int bar = 0; bar < 7; ++bar) {
        // Four bytes hold two pixels, so the position is counted in pairs and the divisor doubles
        // to 28. Bar 3 gives pair 480, which is pixels 960 and 961.
        const int pair = (2 * bar + 1) * 1920 / 28;
        const uint8_t* px = p.Data() + 20 * p.LineStride() + pair * 4;
        const auto& e = kYCbCr[size_t(bar)];
        // The byte order is U, Y, V, Y: both luma bytes must match the bar, while the pixels of a
        // pair share one Cb and one Cr.
        EXPECT_EQ(px[1], e[0]) << "bar " << bar;
        EXPECT_EQ(px[3], e[0]) << "bar " << bar;
        EXPECT_EQ(px[0], e[1]) << "bar " << bar;
        EXPECT_EQ(px[2], e[2]) << "bar " << bar;
    }
}

// The box is drawn at 100% white, so it shows as the only Y=235 / 255 area in the bars.
TEST(TestPattern, MovingBoxIsWhite) {
    TestPattern yuv(640, 360, kNdiFourCC_UYVY);
    yuv.Render(3);
    TestPattern rgb(640, 360, kNdiFourCC_RGBX);
    rgb.Render(3);
    const int row = 150; // the box is centred in the bars area
    int yuvWhite = 0, rgbWhite = 0;
    // Steps by whole pairs, and a pair counts only if both of its pixels are white. The 75% bars
    // cannot match, as their luma stops at 180.
    for (int x = 0; x < 640; x += 2) {
        const uint8_t* u = yuv.Data() + row * yuv.LineStride() + x * 2;
        yuvWhite += u[0] == 128 && u[1] == 235 && u[2] == 128 && u[3] == 235;
    }
    for (int x = 0; x < 640; ++x) {
        const uint8_t* c = rgb.Data() + row * rgb.LineStride() + x * 4;
        rgbWhite += c[0] == 255 && c[1] == 255 && c[2] == 255;
    }
    // 45 pixels need 23 pairs, hence 46. The RGB picture has no pairs to fill and keeps the exact
    // 45.
    EXPECT_EQ(yuvWhite * 2, 46); // 360 / 8 = 45, rounded up to whole pairs
    EXPECT_EQ(rgbWhite, 45);
}

// Rendering frame after frame must leave exactly what a fresh render of the last frame
// shows: the previous box is fully erased. Consecutive frames always differ.
TEST(TestPattern, ConsecutiveFramesDifferAndOldBoxIsErased) {
    struct Size {
        int w, h;
    };
    for (NdiFourCC fourcc : kAll) {
        // Besides a normal picture, the sizes include ones only a few pixels wide or high, where
        // the box has very little room to move.
        for (Size s : {Size{640, 360}, Size{7, 5}, Size{4, 2}, Size{33, 9}}) {
            TestPattern running(s.w, s.h, fourcc);
            std::vector<uint8_t> previous;
            // Steps of one, a jump to 150 and a jump to 2^40 check that erasing does not rely on
            // the old box being one frame behind, and that large frame numbers work.
            for (uint64_t n : {0ull, 1ull, 2ull, 3ull, 150ull, 151ull, 1ull << 40}) {
                running.Render(n);
                TestPattern fresh(s.w, s.h, fourcc);
                fresh.Render(n);
                const auto now = Copy(running);
                ASSERT_EQ(now, Copy(fresh)) << fourcc << " " << s.w << "x" << s.h << " n=" << n;
                // At 1 and 151 the preceding entry in the list is the frame directly before, so
                // previous holds the adjacent picture.
                if (n == 1 || n == 151) {
                    EXPECT_NE(now, previous) << fourcc << " " << s.w << "x" << s.h << " n=" << n;
                }
                previous = now;
            }
        }
    }
}

TEST(TestPattern, BlackPictureThenThePatternAgain) {
    for (NdiFourCC fourcc : kAll) {
        // Width 33 is odd, so a 4:2:2 row ends in a pair that is only half used; the loop below
        // expects black there too.
        for (int w : {640, 33}) {
            SCOPED_TRACE(std::to_string(fourcc) + " width " + std::to_string(w));
            TestPattern p(w, 9, fourcc);
            p.Render(5);
            p.RenderBlack();
            const bool yuv = fourcc == kNdiFourCC_UYVY || fourcc == kNdiFourCC_UYVA;
            const size_t packed = size_t(p.LineStride()) * 9;
            for (size_t i = 0; i < packed; ++i) {
                // Limited-range black is chroma 128 in the even bytes and luma 16 in the odd ones.
                // For RGB the three colour bytes must be 0, while the fourth is compared with
                // itself, which leaves its value open.
                const uint8_t want = yuv ? (i % 2 ? 16 : 128) : (i % 4 == 3 ? p.Data()[i] : 0);
                ASSERT_EQ(p.Data()[i], want) << i;
            }
            if (fourcc == kNdiFourCC_UYVA) {
                EXPECT_TRUE(std::all_of(p.Data() + packed, p.Data() + p.Size(),
                                        [](uint8_t a) { return a == 255; }));
            }
            // Drawing resumes on the blacked-out buffer, so the bars and the ramp have to come
            // back as well as the box.
            p.Render(6);
            TestPattern fresh(w, 9, fourcc);
            fresh.Render(6);
            EXPECT_EQ(Copy(p), Copy(fresh));
        }
    }
}

TEST(TestPattern, UyvaAlphaPlane) {
    TestPattern p(5, 3, kNdiFourCC_UYVA);
    p.Render(1);
    ASSERT_EQ(p.LineStride(), 12); // 5 pixels rounded up to 3 pairs
    ASSERT_EQ(p.Size(), size_t(12 * 3 + 5 * 3));
    // The alpha plane starts right after the packed rows, at byte 36, with one byte per real pixel
    // and no rounding: 5 * 3 = 15.
    const uint8_t* alpha = p.Data() + 12 * 3;
    EXPECT_TRUE(std::all_of(alpha, alpha + 15, [](uint8_t a) { return a == 255; }));
}

// Odd and tiny sizes: rows cover whole pixel pairs for 4:2:2, and every write stays in
// the buffer (checked by the address sanitizer).
TEST(TestPattern, OddSizesStayInBounds) {
    struct Case {
        int w, h;
    };
    for (NdiFourCC fourcc : kAll) {
        const bool yuv = fourcc == kNdiFourCC_UYVY || fourcc == kNdiFourCC_UYVA;
        for (Case c : {Case{1, 1}, Case{3, 3}, Case{1921, 1081}, Case{2, 4320}, Case{8191, 2}}) {
            TestPattern p(c.w, c.h, fourcc);
            // An odd width is rounded up to a pair in 4:2:2: 1921 pixels make 961 pairs and a
            // stride of 3844 bytes. RGB rows are not rounded.
            const int stride = yuv ? (c.w + 1) / 2 * 4 : c.w * 4;
            EXPECT_EQ(p.LineStride(), stride);
            const size_t alpha = fourcc == kNdiFourCC_UYVA ? size_t(c.w) * size_t(c.h) : 0;
            EXPECT_EQ(p.Size(), size_t(stride) * size_t(c.h) + alpha);
            // Frames 0 to 294 in steps of 7 put the box in many positions, so its edges are tried
            // against the picture borders.
            for (uint64_t n = 0; n < 300; n += 7)
                p.Render(n);
        }
    }
}

} // namespace
} // namespace tessaly::tools
