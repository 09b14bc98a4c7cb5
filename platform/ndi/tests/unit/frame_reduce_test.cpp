// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "platform/ndi/frame_reduce.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/wire_format.h"

namespace tessaly::ndi {
namespace {

TEST(FrameReduce, ReductionSteps) {
    // Each step halves the width, rounding down, until it is at most 640. So 1281 needs one step,
    // as 1281 / 2 gives 640, while 1282 gives 641 and needs a second. 8192 passes 4096, 2048 and
    // 1024 to reach 512 after four.
    const std::pair<int, int> cases[] = {
        {1, 0},    {640, 0},  {641, 1},  {1280, 1}, {1281, 1},
        {1282, 2}, {1920, 2}, {3840, 3}, {8192, 4},
    };
    for (auto [width, steps] : cases)
        EXPECT_EQ(ReductionSteps(width), steps) << width;
}

// A picture of exactly the size the wire allows for these fields, so that reading past
// its end is caught by ASan.
std::vector<uint8_t> Picture(uint32_t fourcc, int width, int height, int stride) {
    auto size = wire::VideoDataSize(fourcc, width, height, stride);
    // ASSERT cannot be used in a function that returns a value, so a refused size is recorded as a
    // failure and value_or(0) below keeps the code going with an empty picture.
    EXPECT_TRUE(size);
    std::vector<uint8_t> data(size.value_or(0));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 3);
    return data;
}

TEST(FrameReduce, OutputSizesStayInBounds) {
    // The padding is the number of bytes added to the smallest input stride. The output columns
    // expect rows without padding, whatever the input had.
    struct Case {
        const char* name;
        uint32_t fourcc;
        int width, height, padding;
        int outWidth, outHeight, outStride;
        size_t outSize;
    };
    // The odd cases show the rounding. 1925 / 4 gives 481, cut to 480 because UYVY needs whole
    // pairs, and 8191 / 16 gives 511, cut to 510. A height smaller than the block, such as 3 rows
    // with a block of 4, still yields one row.
    const Case cases[] = {
        {"1080p BGRA", kNdiFourCC_BGRA, 1920, 1080, 0, 480, 270, 1920, 1920 * 270},
        {"1080p UYVY", kNdiFourCC_UYVY, 1920, 1080, 0, 480, 270, 960, 960 * 270},
        {"1080p UYVA", kNdiFourCC_UYVA, 1920, 1080, 0, 480, 270, 960, 960 * 270 + 480 * 270},
        {"padded rows", kNdiFourCC_RGBX, 1280, 720, 64, 640, 360, 2560, 2560 * 360},
        {"odd UYVY width", kNdiFourCC_UYVY, 1925, 9, 0, 480, 2, 960, 960 * 2},
        {"odd UYVA width", kNdiFourCC_UYVA, 1283, 3, 0, 320, 1, 640, 640 + 320},
        {"largest, one row", kNdiFourCC_BGRA, 8192, 1, 0, 512, 1, 2048, 2048},
        {"odd UYVA, one row", kNdiFourCC_UYVA, 8191, 1, 0, 510, 1, 1020, 1020 + 510},
        {"largest UYVY", kNdiFourCC_UYVY, 8192, 4320, 0, 512, 270, 1024, 1024 * 270},
        {"shorter than a block", kNdiFourCC_BGRX, 3840, 5, 0, 480, 1, 1920, 1920},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the padded RGBX case this gives 1280 * 4 + 64 = 5184 bytes a row, while the expected
        // output stride is just 640 * 4 = 2560.
        int stride = int(wire::MinLineStride(c.fourcc, c.width)) + c.padding;
        auto picture = Picture(c.fourcc, c.width, c.height, stride);
        ReducedPicture out;
        ReducePicture(c.fourcc, c.width, c.height, stride, picture.data(), out);
        EXPECT_EQ(out.width, c.outWidth);
        EXPECT_EQ(out.height, c.outHeight);
        EXPECT_EQ(out.lineStride, c.outStride);
        EXPECT_EQ(out.data.size(), c.outSize);
        // The result must itself be a picture a receiver accepts.
        auto size = wire::VideoDataSize(c.fourcc, out.width, out.height, out.lineStride);
        // An empty optional must stop the case here, as the next line dereferences it.
        ASSERT_TRUE(size);
        EXPECT_EQ(*size, out.data.size());
    }
}

// Each value of a block is the block's own base plus an offset from a set whose mean is
// a whole number, so that the exact mean is known without rounding.
int Base(int ox, int oy, int c) {
    // The modulus leaves room for the offsets added on top: 199 plus the largest offset used, 30
    // for a block of 4, is 229 and still fits a byte. The factors make neighbouring blocks and
    // components differ, so a mix-up shows.
    return (ox * 7 + oy * 13 + c * 31) % 200;
}

TEST(FrameReduce, FourByteFormatsAverageEachBlock) {
    struct Case {
        int width, height, padding;
    };
    // Block sizes 2 and 4; padding filled with 255 must not leak into any mean.
    for (Case c : {Case{1280, 4, 0}, Case{1920, 8, 0}, Case{1280, 4, 12}}) {
        SCOPED_TRACE(std::to_string(c.width) + " +" + std::to_string(c.padding));
        // Steps are powers of two: width 1280 gives one step and f = 2, width 1920 gives two steps
        // and f = 4. The heights are multiples of f, so no rows are left over.
        const int f = 1 << ReductionSteps(c.width);
        const int stride = c.width * 4 + c.padding;
        std::vector<uint8_t> picture(size_t(stride) * size_t(c.height), 255);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int comp = 0; comp < 4; ++comp) {
                    // Numbers the pixels inside a block row by row; with f = 2, the pixel at x =
                    // 3, y = 2 has k = 0 * 2 + 1 = 1.
                    int k = (y % f) * f + (x % f); // 0 .. f*f-1, mean (f*f-1)/2
                    picture[size_t(y) * size_t(stride) + size_t(x) * 4 + size_t(comp)] =
                        uint8_t(Base(x / f, y / f, comp) + 2 * k);
                }
        ReducedPicture out;
        ReducePicture(kNdiFourCC_BGRA, c.width, c.height, stride, picture.data(), out);
        ASSERT_EQ(out.width, c.width / f);
        ASSERT_EQ(out.height, c.height / f);
        int wrong = 0;
        for (int oy = 0; oy < out.height; ++oy)
            for (int ox = 0; ox < out.width; ++ox)
                for (int comp = 0; comp < 4; ++comp) {
                    int got = out.data[size_t(oy) * size_t(out.lineStride) + size_t(ox) * 4 +
                                       size_t(comp)];
                    // The offsets are 2 * k, and doubling turns the mean (f*f-1)/2 into the whole
                    // number f*f-1. For f = 2 the offsets 0, 2, 4, 6 have mean 3; for f = 4 the
                    // mean is 15.
                    int want = Base(ox, oy, comp) + (f * f - 1);
                    // The counter rises on a mismatch only, and the messages stop after five, so a
                    // broken reduction does not flood the log while the total is still counted in
                    // full.
                    if (got != want && wrong++ < 5)
                        ADD_FAILURE() << "pixel " << ox << "," << oy << " component " << comp
                                      << ": " << got << " instead of " << want;
                }
        EXPECT_EQ(wrong, 0);
    }
}

// Fills a UYVY plane where, in output pair j of output row oy, the first half of the
// source pixels has Y = Y0(j, oy) and the second half Y1(j, oy), and U and V alternate
// around a known mean.
struct UyvyPattern {
    // Y0 stays within 16 to 79 and Y1 within 172 to 235. The ranges lie far apart, so luma
    // averaged across the two halves of a pair would miss both expected values.
    static int Y0(int j, int oy) { return 16 + (j + oy) % 64; }
    static int Y1(int j, int oy) { return 235 - (j + oy) % 64; }
    static int U(int j) { return 50 + j % 100; }
    static int V(int oy) { return 30 + oy % 100; }

    static std::vector<uint8_t> Make(int width, int height, int stride, int f, bool alpha) {
        // With alpha set, room for one byte per pixel is added behind the colour rows. It is left
        // at zero for the caller to fill.
        std::vector<uint8_t> p(size_t(stride) * size_t(height) +
                               (alpha ? size_t(width) * size_t(height) : 0));
        for (int y = 0; y < height; ++y) {
            const int oy = y / f;
            uint8_t* row = p.data() + size_t(y) * size_t(stride);
            for (int pair = 0; pair < width / 2; ++pair) {
                // An output pair covers 2 * f source pixels, which is f source pairs, so dividing
                // the pair index by f gives the output pair.
                const int j = pair / f;
                uint8_t* q = row + size_t(pair) * 4;
                // U swings by 10 from pair to pair and V by 5 from row to row. As f is even, equal
                // numbers of both signs fall into a block and cancel out: pairs 0 and 1 hold 40
                // and 60, with mean 50.
                q[0] = uint8_t(U(j) + (pair % 2 ? 10 : -10));
                q[2] = uint8_t(V(oy) + (y % 2 ? 5 : -5));
                for (int half = 0; half < 2; ++half) {
                    int pixel = pair * 2 + half;
                    // With f = 2, pixels 0 and 1 of each group of four belong to the first output
                    // pixel, and 2 and 3 to the second.
                    bool first = pixel % (2 * f) < f;
                    q[1 + 2 * half] = uint8_t(first ? Y0(j, oy) : Y1(j, oy));
                }
            }
        }
        return p;
    }
};

TEST(FrameReduce, UyvyKeepsEachHalfOfAPairApart) {
    // The two widths give blocks of 2 and 4, and the heights are chosen so that both yield two
    // output rows.
    for (auto [width, height] : {std::pair{1280, 4}, std::pair{1920, 8}}) {
        SCOPED_TRACE(width);
        const int f = 1 << ReductionSteps(width);
        const int stride = width * 2;
        auto picture = UyvyPattern::Make(width, height, stride, f, false);
        ReducedPicture out;
        ReducePicture(kNdiFourCC_UYVY, width, height, stride, picture.data(), out);
        ASSERT_EQ(out.width, width / f);
        ASSERT_EQ(out.height, height / f);
        int wrong = 0;
        for (int oy = 0; oy < out.height; ++oy)
            for (int j = 0; j < out.width / 2; ++j) {
                const uint8_t* q = &out.data[size_t(oy) * size_t(out.lineStride) + size_t(j) * 4];
                // Listed in the byte order of a UYVY pair: U, first luma, V, second luma. U
                // depends on the column only and V on the row only, so exchanged chroma would
                // show.
                const int want[4] = {UyvyPattern::U(j), UyvyPattern::Y0(j, oy), UyvyPattern::V(oy),
                                     UyvyPattern::Y1(j, oy)};
                for (int b = 0; b < 4; ++b)
                    if (q[b] != want[b] && wrong++ < 5)
                        ADD_FAILURE() << "pair " << j << " row " << oy << " byte " << b << ": "
                                      << int(q[b]) << " instead of " << want[b];
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(FrameReduce, UyvaAveragesItsAlphaPlane) {
    // Padded colour rows; the alpha plane's rows are exactly the width.
    const int width = 1280, height = 4, f = 2, stride = width * 2 + 32;
    auto picture = UyvyPattern::Make(width, height, stride, f, true);
    // The alpha plane begins after the padded colour rows, at 2592 * 4 = 10368 bytes. Starting
    // from width * 2 instead would land inside the colour data.
    uint8_t* alpha = picture.data() + size_t(stride) * height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            alpha[size_t(y) * width + size_t(x)] =
                uint8_t(Base(x / f, y / f, 0) + 4 * ((y % f) * f + x % f));

    ReducedPicture uyva, uyvy;
    ReducePicture(kNdiFourCC_UYVA, width, height, stride, picture.data(), uyva);
    // The same buffer is reduced again as plain UYVY, which reads just the colour rows in front,
    // to give a reference for the colour plane.
    ReducePicture(kNdiFourCC_UYVY, width, height, stride, picture.data(), uyvy);
    // Computed from the result's own stride: 1280 bytes * 2 rows = 2560 for colour, followed by
    // 640 * 2 = 1280 bytes of alpha.
    const size_t mainSize = size_t(uyva.lineStride) * size_t(uyva.height);
    ASSERT_EQ(uyva.data.size(), mainSize + size_t(uyva.width) * size_t(uyva.height));
    // The colour plane is reduced as it would be without alpha.
    ASSERT_EQ(uyvy.data.size(), mainSize);
    // The length comes from the UYVY result alone, so the two size checks above have to hold
    // before this can compare within bounds.
    EXPECT_TRUE(std::equal(uyvy.data.begin(), uyvy.data.end(), uyva.data.begin()));
    int wrong = 0;
    for (int oy = 0; oy < uyva.height; ++oy)
        for (int ox = 0; ox < uyva.width; ++ox) {
            int got = uyva.data[mainSize + size_t(oy) * size_t(uyva.width) + size_t(ox)];
            int want = Base(ox, oy, 0) + 6; // offsets 0, 4, 8, 12
            if (got != want && wrong++ < 5)
                ADD_FAILURE() << "alpha " << ox << "," << oy << ": " << got << " instead of "
                              << want;
        }
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace tessaly::ndi
