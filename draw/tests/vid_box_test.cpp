// SPDX-License-Identifier: Apache-2.0
#include "draw/vid_box.h"

#include "platform/ndi/ndi_runtime.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

namespace tessaly::meter {
namespace {

// These tests drive a VidBox the way a capture thread and a window thread do. A Frame supplies
// source bytes, ConvertFrame turns them into a picture, and DrawItem returns a plan that the test
// compares with the source or with hand-worked numbers. Formula recomputes the YUV conversion
// separately, and PixelAt reads the result back from the plan. A plan points into the box's own
// buffers, so its bytes must be checked before the next draw. Most tests alternate conversion and
// draw on one thread; the last one runs both at once.
constexpr std::uint32_t kUyvy = kNdiFourCC_UYVY;
constexpr std::uint32_t kUyva = kNdiFourCC_UYVA;
constexpr std::uint32_t kBgra = kNdiFourCC_BGRA;
constexpr std::uint32_t kRgba = kNdiFourCC_RGBA;

// ClassifyAspect compares ratios with ==, so these two must have exactly the float values the box
// holds for its wide and tall shapes. A ratio that is merely close would take the general
// letterbox path instead.
constexpr float kWide = 16.0f / 9.0f;
constexpr float kTall = 9.0f / 16.0f;
constexpr int kBoxWidth = 213;
constexpr int kBoxHeight = 120;

struct Bgr {
    int b = 0, g = 0, r = 0;
    bool operator==(const Bgr&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Bgr. Without it a failed comparison would print raw bytes.
void PrintTo(const Bgr& p, std::ostream* os) {
    *os << "bgr(" << p.b << ", " << p.g << ", " << p.r << ")";
}

// The conversion written out as plainly as possible, in double precision.
Bgr Formula(int y, int u, int v, bool half) {
    // Pictures reduced from the source use slightly different blue and green factors from
    // full-size ones. With Y 81, U 90, V 240 the green value is 24.06 at full size but 23.95 when
    // halved, so after truncation the results are 24 and 23.
    const double kb = half ? 2.115 : 2.112;
    const double kg = half ? 0.534 : 0.533;
    const double yp = 1.164 * (y - 16);
    const int up = u - 128;
    const int vp = v - 128;
    // Values are clamped first and then truncated, not rounded. Y 235 gives 1.164 * 219 = 254.9
    // and so 254, while Y 236 gives 256.1 and is limited to 255.
    auto limit = [](double x) { return x < 0.0 ? 0 : (x > 255.0 ? 255 : int(x)); };
    return {limit(yp + kb * up), limit(yp - kg * vp - 0.213 * up), limit(yp + 1.793 * vp)};
}

// Valid for 24-bit pictures only, because it steps three bytes per pixel. Row 0 is the top row,
// and the bytes lie in the order blue, green, red.
Bgr PixelAt(const VidDrawPlan& plan, int x, int y) {
    const std::uint8_t* p =
        plan.bytes + std::size_t(y) * std::size_t(plan.info.BytesPerRow()) + std::size_t(x) * 3;
    return {p[0], p[1], p[2]};
}

// A frame of pseudo-random bytes (padding included), so that a wrong source pixel shows.
struct Frame {
    Frame(std::uint32_t fourcc_, int width_, int height_, int padding = 0)
        : fourcc(fourcc_), width(width_), height(height_) {
        const bool yuv = fourcc == kUyvy || fourcc == kUyva;
        // UYVY stores two pixels in four bytes, so an odd width is rounded up to a whole group:
        // 639 pixels take 320 groups or 1280 bytes, and 8 bytes of padding make the stride 1288.
        stride = (yuv ? (width + 1) / 2 * 4 : width * 4) + padding;
        std::size_t size = std::size_t(stride) * std::size_t(height);
        if (fourcc == kUyva) size += std::size_t(width) * std::size_t(height); // alpha plane
        bytes.resize(size);
        std::uint32_t x = 12345;
        for (auto& b : bytes) {
            // A fixed seed keeps the bytes the same from run to run. The top byte is taken because
            // the low bits of such a generator repeat after short periods.
            x = x * 1664525u + 1013904223u;
            b = std::uint8_t(x >> 24);
        }
    }
    const std::uint8_t* Row(int y) const { return bytes.data() + std::size_t(y) * stride; }

    std::uint32_t fourcc;
    int width, height, stride = 0;
    std::vector<std::uint8_t> bytes;
};

class VidBoxTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no picture, shape or tally carries over. A
    // fatal failure here skips the test body, which could not convert anything without buffers.
    void SetUp() override { ASSERT_TRUE(box.Initialise(kBoxHeight)); }

    int Convert(const Frame& f, float aspect = kWide) {
        return box.ConvertFrame(f.bytes.data(), f.width, f.height, f.stride, f.fourcc, aspect);
    }
    // Drawing has side effects: it takes the newest published picture and uses up a pending fill
    // request. A test that calls it twice therefore gets two different kinds of plan.
    VidDrawPlan Draw() { return box.DrawItem(kBoxWidth, kBoxHeight); }

    // A frame of equal UYVY groups.
    static Frame Groups(int width, int height, std::uint8_t u, std::uint8_t y0, std::uint8_t v,
                        std::uint8_t y1) {
        Frame f(kUyvy, width, height);
        for (std::size_t i = 0; i + 3 < f.bytes.size(); i += 4) {
            f.bytes[i] = u;
            f.bytes[i + 1] = y0;
            f.bytes[i + 2] = v;
            f.bytes[i + 3] = y1;
        }
        return f;
    }

    VidBox box;
};

TEST_F(VidBoxTest, GreyLevelsAreBlackAndWhiteAtTheLimitsInBothSizes) {
    struct Case {
        int y;
        int level;
    };
    // With U and V at 128 the colour terms vanish and the three channels are equal, so each output
    // byte can be compared with one level.
    const Case cases[] = {{0, 0}, {16, 0}, {235, 254}, {236, 255}, {255, 255}};
    // 640 is the widest frame kept at full size; 1280 is halved, so both conversion routines are
    // covered.
    for (int width : {640, 1280}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "width " << width << " Y " << c.y);
            const std::uint8_t y = std::uint8_t(c.y);
            ASSERT_EQ(Convert(Groups(width, 4, 128, y, 128, y)), 24);
            const VidDrawPlan plan = Draw();
            ASSERT_TRUE(plan.picture);
            const std::size_t size = std::size_t(plan.info.BytesPerRow()) * plan.info.Rows();
            for (std::size_t i = 0; i < size; ++i)
                ASSERT_EQ(plan.bytes[i], c.level) << "byte " << i;
        }
    }
}

TEST_F(VidBoxTest, ColouredGroupsUseTheFactorsOfTheirSize) {
    struct Case {
        std::uint8_t u, y0, v, y1;
        Bgr full0, full1, half; // full size from Y0 and Y1; half size from Y0 only
    };
    // Worked out by hand from the formulas (Y0 and Y1 differ; green differs between sizes).
    const Case cases[] = {
        {90, 81, 240, 236, {0, 24, 255}, {175, 204, 255}, {0, 23, 255}},
        {60, 161, 151, 16, {25, 171, 210}, {0, 2, 41}, {24, 170, 210}},
        {74, 139, 73, 235, {29, 183, 44}, {140, 255, 156}, {28, 184, 44}},
        {88, 117, 190, 200, {33, 93, 228}, {129, 189, 255}, {32, 92, 228}},
    };
    const int n = int(std::size(cases));
    // One row of the cases repeated: 8 pixels at full size, 656 pixels (halved) otherwise.
    for (int width : {2 * n, 2 * n * 82}) {
        Frame f(kUyvy, width, 2);
        for (int g = 0; g < width / 2; ++g)
            for (int row = 0; row < 2; ++row) {
                const Case& c = cases[g % n];
                std::uint8_t* p = f.bytes.data() + std::size_t(row) * f.stride + 4 * g;
                p[0] = c.u, p[1] = c.y0, p[2] = c.v, p[3] = c.y1;
            }
        ASSERT_EQ(Convert(f), 24);
        const VidDrawPlan plan = Draw();
        const bool half = width > 640;
        ASSERT_EQ(plan.info.width, half ? width / 2 : width);
        for (int i = 0; i < 2 * n; ++i) {
            SCOPED_TRACE(testing::Message() << "width " << width << " pixel " << i);
            // At full size pixel i comes from group i / 2 and odd pixels use Y1. At half size
            // pixel i comes from group i and uses Y0, so the eight pixels checked run through the
            // cases twice.
            const Case& c = half ? cases[i % n] : cases[i / 2];
            EXPECT_EQ(PixelAt(plan, i, 0), half ? c.half : (i % 2 ? c.full1 : c.full0));
        }
    }
}

// Every Y, U and V through ConvertFrame against the plain formula, both sizes: frame number U
// holds V as its row and Y along the row.
TEST_F(VidBoxTest, ConversionEqualsTheFormulaForEveryYuvValue) {
    Frame full(kUyvy, 256, 256);      // groups (U, 2k, V, 2k + 1)
    // Halving reads only even rows and the first luma of each group. The odd rows, the second luma
    // and groups 256 to 511 keep their pseudo-random bytes, so a read from the wrong row or luma
    // would show up as a mismatch.
    Frame half(kUyvy, 1024, 2 * 256); // group k of row 2V: (U, k, V, -)
    for (int u = 0; u < 256; ++u) {
        for (int v = 0; v < 256; ++v) {
            std::uint8_t* f = full.bytes.data() + std::size_t(v) * full.stride;
            std::uint8_t* h = half.bytes.data() + std::size_t(2 * v) * half.stride;
            for (int k = 0; k < 128; ++k) {
                f[4 * k] = std::uint8_t(u), f[4 * k + 1] = std::uint8_t(2 * k);
                f[4 * k + 2] = std::uint8_t(v), f[4 * k + 3] = std::uint8_t(2 * k + 1);
            }
            for (int k = 0; k < 256; ++k) {
                h[4 * k] = std::uint8_t(u), h[4 * k + 1] = std::uint8_t(k);
                h[4 * k + 2] = std::uint8_t(v);
            }
        }
        int mismatches = 0;
        for (const Frame* frame : {&full, &half}) {
            ASSERT_EQ(Convert(*frame), 24);
            const VidDrawPlan plan = Draw();
            const bool isHalf = frame == &half;
            ASSERT_EQ(plan.info.width, isHalf ? 512 : 256);
            for (int v = 0; v < 256; ++v)
                for (int y = 0; y < 256; ++y) {
                    const Bgr want = Formula(y, u, v, isHalf);
                    const Bgr got = PixelAt(plan, y, v);
                    // The count rises only when the pixels differ, because && stops early. At most
                    // five mismatches are printed for one U, and the assertion after both sizes
                    // ends the test at the first U that fails.
                    if (got != want && ++mismatches <= 5)
                        ADD_FAILURE() << (isHalf ? "half" : "full") << " Y " << y << " U " << u
                                      << " V " << v << ": " << testing::PrintToString(got)
                                      << " want " << testing::PrintToString(want);
                }
        }
        ASSERT_EQ(mismatches, 0);
    }
}

TEST_F(VidBoxTest, SizesDepthsAndSourcePixels) {
    struct Case {
        std::uint32_t fourcc;
        int width, height, padding;
        int w, h, bits, step;
    };
    // The expected size is width / step by height / step, rounded down. The 8194-pixel frame would
    // need 4097 * 2160 * 4 = 35,398,080 bytes at step 2, which is too many, so it goes to step 4
    // and 8194 / 4 gives 2048.
    const Case cases[] = {
        {kUyvy, 1920, 1080, 0, 960, 540, 24, 2},
        {kUyvy, 640, 360, 0, 640, 360, 24, 1},
        {kUyvy, 642, 360, 0, 321, 180, 24, 2},
        {kUyva, 642, 360, 0, 321, 180, 24, 2},
        {kUyvy, 639, 3, 8, 639, 3, 24, 1}, // odd width, padded rows
        {kBgra, 640, 360, 0, 640, 360, 32, 1},
        {kBgra, 642, 360, 12, 321, 180, 32, 2},
        {kRgba, 1920, 1080, 0, 960, 540, 32, 2},
        // Too large for the buffer even at half size: halved again until it fits.
        {kUyvy, 640, 20000, 0, 320, 10000, 24, 2},
        {kBgra, 8194, 4320, 0, 2048, 1080, 32, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " fourcc " << c.fourcc);
        const Frame f(c.fourcc, c.width, c.height, c.padding);
        ASSERT_EQ(Convert(f), c.bits);
        const VidDrawPlan plan = Draw();
        ASSERT_TRUE(plan.picture);
        ASSERT_EQ(plan.info.width, c.w);
        // The height is recorded negated because rows are stored from the top down. Rows() is used
        // wherever a row count is needed.
        ASSERT_EQ(plan.info.height, -c.h);
        ASSERT_EQ(plan.info.bitsPerPixel, c.bits);
        ASSERT_LE(std::size_t(plan.info.BytesPerRow()) * c.h, VidBox::kPictureBufferBytes);
        int mismatches = 0;
        for (int y = 0; y < c.h; ++y) {
            const std::uint8_t* src = f.Row(y * c.step);
            const std::uint8_t* out = plan.bytes + std::size_t(y) * plan.info.BytesPerRow();
            for (int x = 0; x < c.w; ++x) {
                bool same;
                if (c.bits == 32) {
                    // 32-bit pixels are copied unchanged, so an RGBA frame keeps its channel
                    // order; the conversion does not swap it to BGRA.
                    same = std::memcmp(out + 4 * x, src + 4 * x * c.step, 4) == 0;
                } else {
                    // At step 1 two output pixels share a group, so x / 2 selects it. At larger
                    // steps the source pixel x * step is always even and starts a group: x = 3 at
                    // step 2 is source pixel 6, at byte 12.
                    const std::uint8_t* g = c.step == 1 ? src + 4 * (x / 2) : src + 2 * x * c.step;
                    const int luma = c.step == 1 && x % 2 ? g[3] : g[1];
                    same = PixelAt(plan, x, y) == Formula(luma, g[0], g[2], c.step > 1);
                }
                if (!same && ++mismatches <= 3) ADD_FAILURE() << "pixel " << x << ", " << y;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(VidBoxTest, FramesWithoutPixelsChangeNothing) {
    const Frame good(kBgra, 64, 36);
    ASSERT_EQ(Convert(good), 32);
    // Moves the good picture into the slot the painter owns, so the later draws can show that
    // rejected frames did not replace it.
    Draw();
    const std::uint8_t byte = 7;
    struct Case {
        const char* what;
        const std::uint8_t* data;
        int width, height, stride;
    };
    // A 64-pixel row needs 256 bytes, so a stride of 252 is one pixel short. The 642 x 1 frame
    // passes the first checks but is halved to zero rows. The cases that point at a single byte
    // depend on rejection before any pixel is read.
    const Case cases[] = {
        {"no data", nullptr, 64, 36, 256},
        {"width 0", &byte, 0, 36, 256},
        {"negative width", &byte, -2, 36, 256},
        {"height 0", &byte, 64, 0, 256},
        {"negative height", &byte, 64, -36, 256},
        {"stride below a row", good.bytes.data(), 64, 36, 252},
        {"halved to no rows", good.bytes.data(), 642, 1, 642 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The tall ratio is passed on purpose. If a rejected frame reached ClassifyAspect, the
        // class would become 2 and a grey fill would be requested.
        EXPECT_EQ(box.ConvertFrame(c.data, c.width, c.height, c.stride, kBgra, kTall), 0);
        EXPECT_EQ(box.AspectClass(), 0);
        const VidDrawPlan plan = Draw();
        EXPECT_FALSE(plan.fillClear);
        ASSERT_TRUE(plan.picture);
        EXPECT_EQ(plan.info.width, 64);
        EXPECT_EQ(std::memcmp(plan.bytes, good.bytes.data(), 64 * 36 * 4), 0);
    }
}

TEST_F(VidBoxTest, DestinationFitsTheAspectRatio) {
    struct Case {
        float aspect;
        int width, height; // of the frame, for square pixels
        VidRect want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Sizes are truncated and the remainder is halved by a shift. For 4/3, 1.3333 * 213 / 1.7778 =
    // 159.75 gives width 159 and left edge (213 - 159) / 2 = 27. For 2.39 the height is 89.3, so
    // 89, and the top edge is 31 / 2 = 15.
    const Case cases[] = {
        {kWide, 1920, 1080, {0, 0, 213, 120}},
        {kTall, 1080, 1920, {73, 0, 67, 120}},     // 213 * 81 / 256 = 67.4
        {1.3333334f, 640, 480, {27, 0, 159, 120}}, // bars left and right
        {2.39f, 1920, 804, {0, 15, 213, 89}},      // bars above and below
        {0.0f, 1920, 1080, {0, 0, 213, 120}},      // square pixels: 16/9 exactly
        {0.0f, 640, 480, {27, 0, 159, 120}},       // square pixels: 4/3
        {-1.0f, 720, 576, {32, 0, 149, 120}},      // 5/4
        {nan, 640, 480, {0, 0, 213, 120}},         // no shape: the whole box
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.aspect << " " << c.width << " x " << c.height);
        const Frame f(kBgra, c.width, c.height);
        ASSERT_EQ(Convert(f, c.aspect), 32);
        EXPECT_EQ(Draw().destination, c.want);
    }
}

// A return to the wide shape asks for no fill, since that picture covers the whole box. Two
// general ratios in a row fill only if they differ, and NaN differs even from itself, so it asks
// again with each frame.
TEST_F(VidBoxTest, GreyFillWhenTheShapeChanges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Step {
        float aspect;
        bool fill;
    };
    // From the start (16/9).
    const Step steps[] = {
        {kWide, false},     {kTall, true},       {kTall, false}, {kWide, false},
        {1.3333334f, true}, {1.3333334f, false}, {2.39f, true},  {kTall, true},
        {nan, true},        {nan, true},         {kWide, false}, {2.39f, true},
    };
    const Frame f(kBgra, 32, 18);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.aspect);
        ASSERT_EQ(Convert(f, s.aspect), 32);
        // ClearPending only looks at the request; the draw below is what uses it up.
        EXPECT_EQ(box.ClearPending(), s.fill);
        const VidDrawPlan plan = Draw();
        EXPECT_EQ(plan.fillClear, s.fill);
        EXPECT_EQ(plan.clearColour, (VidColour{100, 100, 100}));
        EXPECT_FALSE(Draw().fillClear) << "only the next paint fills";
    }
    // A request waits for the paint even if a frame of the old shape comes in between.
    Convert(f, kTall);
    // This frame needs no fill itself, and ConvertFrame only ever raises the request, so the one
    // from the tall frame survives until the draw. The destination already follows the newer wide
    // picture.
    Convert(f, kWide);
    const VidDrawPlan plan = Draw();
    EXPECT_TRUE(plan.fillClear);
    EXPECT_EQ(plan.destination, (VidRect{0, 0, 213, 120}));
}

TEST_F(VidBoxTest, TallyBorder) {
    struct Case {
        int state;
        bool border;
        VidColour colour;
    };
    // State 0 means no border, 2 is green, and other values are red, which is why 3 expects the
    // same colour as 1.
    const Case cases[] = {
        {0, false, {}},
        {1, true, {255, 0, 0}},
        {2, true, {0, 255, 0}},
        {3, true, {255, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        box.SetTallyState(c.state);
        const VidDrawPlan plan = Draw();
        EXPECT_EQ(plan.border, c.border);
        if (!c.border) continue;
        EXPECT_EQ(plan.borderColour, c.colour);
        EXPECT_EQ(plan.borderWidth, 2);
    }
    // Initialise resets the tally; the width follows the client height.
    for (auto [height, width] : {std::pair{120, 2}, {127, 2}, {128, 2}, {192, 3}, {640, 10}}) {
        box.SetTallyState(1);
        // Calling this again keeps the picture buffers and only resets the tally and border width.
        // The width is height / 64 but at least 2: 127 gives 1 and is raised to 2, 192 gives 3.
        box.Initialise(height);
        EXPECT_EQ(box.TallyState(), 0);
        EXPECT_EQ(box.BorderWidth(), width) << height;
    }
}

TEST_F(VidBoxTest, IdlePictureIsShownUntilTheFirstFrame) {
    EXPECT_FALSE(Draw().picture);
    std::vector<std::uint8_t> idle(480 * 270 * 4);
    for (std::size_t i = 0; i < idle.size(); ++i)
        idle[i] = std::uint8_t(i * 13);
    EXPECT_FALSE(box.LoadPicture(idle.data(), 480, 270, 16));
    EXPECT_FALSE(box.LoadPicture(idle.data(), 0, 270, 32));
    // The size is checked before the copy, so the much smaller idle vector is not read past its
    // end.
    EXPECT_FALSE(box.LoadPicture(idle.data(), 4097, 2161, 32)); // larger than a buffer
    EXPECT_FALSE(box.PictureReady());

    // LoadPicture writes straight into the painter's own slot without publishing it, so it belongs
    // on the window thread. The picture stays there for repeated draws until a converted frame
    // takes its place.
    ASSERT_TRUE(box.LoadPicture(idle.data(), 480, 270, 32));
    EXPECT_TRUE(box.PictureReady());
    for (int paint = 0; paint < 2; ++paint) {
        const VidDrawPlan plan = Draw();
        ASSERT_TRUE(plan.picture);
        EXPECT_EQ(plan.info.width, 480);
        EXPECT_EQ(plan.info.height, -270);
        EXPECT_EQ(plan.info.bitsPerPixel, 32);
        EXPECT_EQ(plan.destination, (VidRect{0, 0, 213, 120}));
        EXPECT_EQ(std::memcmp(plan.bytes, idle.data(), idle.size()), 0);
    }
    ASSERT_EQ(Convert(Frame(kUyvy, 1920, 1080)), 24);
    EXPECT_EQ(Draw().info.width, 960);
}

TEST(VidBoxWithoutBuffer, ConvertsNothingButStillDrawsTheTally) {
    VidBox box; // never initialised: no picture buffer
    const Frame f(kBgra, 64, 36);
    // The missing buffer is noticed before the aspect is classified, so the tall ratio leaves no
    // fill request behind. The tally does not depend on a picture.
    EXPECT_EQ(box.ConvertFrame(f.bytes.data(), 64, 36, f.stride, kBgra, kTall), 0);
    EXPECT_FALSE(box.LoadPicture(f.bytes.data(), 64, 36, 32));
    box.SetTallyState(2);
    const VidDrawPlan plan = box.DrawItem(kBoxWidth, kBoxHeight);
    EXPECT_FALSE(plan.picture);
    EXPECT_FALSE(plan.fillClear);
    EXPECT_TRUE(plan.border);
}

// The capture thread converts while the window thread paints: every paint must see one whole
// frame with its own description, and never an older frame than the paint before.
TEST_F(VidBoxTest, PicturesAreAveragedDownForThePaintSizeAsTheyArrive) {
    const Frame frame(kUyvy, 480, 270);
    Convert(frame);
    EXPECT_EQ(Draw().reduced, nullptr) << "no paint size yet: the painter reduces";

    box.SetPaintSize(kBoxWidth, kBoxHeight);
    for (float aspect : {kWide, kTall, 2.39f}) {
        Convert(frame, aspect);
        const VidDrawPlan plan = Draw();
        ASSERT_NE(plan.reduced, nullptr) << aspect;
        const VidRect& d = plan.destination;
        std::vector<std::uint32_t> want(std::size_t(d.width) * std::size_t(d.height));
        // The expected pixels come from a separate averager run on the full picture in the plan.
        // This checks that the box passes the right sizes and strides and attaches the result to
        // the right picture, not the averaging itself.
        AreaAverager().Reduce(plan.bytes, plan.info.width, plan.info.Rows(),
                              plan.info.BytesPerRow(), 3, want.data(), d.width, d.height,
                              d.width * 4);
        EXPECT_EQ(std::vector<std::uint32_t>(plan.reduced, plan.reduced + want.size()), want)
            << aspect;
    }
    // The stored copy was made for a 213 x 89 destination. DrawItem offers it only when both
    // dimensions match, so another box size leaves the work to the painter.
    EXPECT_EQ(box.DrawItem(100, 50).reduced, nullptr) << "reduced for another size";

    // Pictures nobody paints are not averaged; the next painted one is again.
    Convert(frame);
    // The previous picture is still unpainted when this one arrives, so averaging is skipped. The
    // draw then takes this newer picture, and the one that did have an averaged copy is dropped.
    Convert(frame);
    EXPECT_EQ(Draw().reduced, nullptr) << "the first picture was never painted";
    Convert(frame);
    EXPECT_NE(Draw().reduced, nullptr);

    Convert(Frame(kBgra, 64, 36)); // smaller than the box: enlarged by the painter
    EXPECT_EQ(Draw().reduced, nullptr);
    Convert(frame);
    ASSERT_NE(Draw().reduced, nullptr);
    const std::vector<std::uint8_t> idle(std::size_t(kBoxWidth) * kBoxHeight * 3, 9);
    // The slot being overwritten still holds the averaged copy of the last frame, at exactly this
    // destination size. LoadPicture has to clear its dimensions, or the old image would be offered
    // with the new picture.
    ASSERT_TRUE(box.LoadPicture(idle.data(), kBoxWidth, kBoxHeight, 24));
    EXPECT_EQ(Draw().reduced, nullptr) << "a loaded picture is the painter's";
}

TEST_F(VidBoxTest, PaintsSeeWholeFramesWhileFramesArrive) {
    // Must stay at 256 or below, because the frame number is stored in each byte and read back
    // from the picture.
    constexpr int kFrames = 250;
    // Large enough that a paint overlapping a conversion would catch it half done.
    auto widthOf = [](int k) { return 256 + (k % 5) * 16; };
    auto heightOf = [](int k) { return 144 + k % 3; };
    // Sized for the largest frame, 320 x 146, as the widths cycle through 256 to 320 and the
    // heights through 144 to 146.
    std::vector<std::uint8_t> frame(std::size_t(widthOf(4)) * heightOf(2) * 4);

    box.SetPaintSize(kBoxWidth, kBoxHeight);
    std::atomic<bool> done{false};
    std::thread capture([&] {
        for (int k = 0; k < kFrames; ++k) {
            // The source buffer is reused for the next frame, which works because ConvertFrame has
            // finished reading it when it returns.
            std::memset(frame.data(), k, frame.size());
            box.ConvertFrame(frame.data(), widthOf(k), heightOf(k), widthOf(k) * 4, kBgra,
                             k % 2 ? kTall : kWide);
            box.SetTallyState(k % 3);
        }
        done = true;
    });

    int torn = 0, wrongShape = 0, backwards = 0, seen = 0, last = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // Read before the draw on purpose. If the flag is already set, the last frame has been
        // published and this draw must take it; read afterwards, the loop could end on an older
        // picture.
        const bool finished = done;
        const VidDrawPlan plan = box.DrawItem(kBoxWidth, kBoxHeight);
        if (plan.picture) {
            const int k = plan.bytes[0];
            const std::size_t size = std::size_t(plan.info.BytesPerRow()) * plan.info.Rows();
            for (std::size_t i = 0; i < size; ++i)
                if (plan.bytes[i] != k) {
                    ++torn;
                    break;
                }
            // The averaged copy travels with its picture.
            const std::size_t pixels =
                std::size_t(plan.destination.width) * std::size_t(plan.destination.height);
            for (std::size_t i = 0; plan.reduced && i < pixels; ++i)
                if (plan.reduced[i] != (0xff000000u | 0x010101u * std::uint32_t(k))) {
                    ++torn;
                    break;
                }
            // Size and shape are derived from the number found in the pixels, so a picture paired
            // with another frame's description is caught. Odd frames are tall, giving 213 * 81 /
            // 256 = 67 pixels of width.
            if (plan.info.width != widthOf(k) || plan.info.Rows() != heightOf(k) ||
                plan.destination.width != (k % 2 ? 67 : kBoxWidth))
                ++wrongShape;
            if (k < last) ++backwards;
            // Counts distinct frames only. A newer frame may replace one that was not painted, so
            // the number seen varies with timing and the test asks only that it is above zero.
            if (k != last) ++seen;
            last = k;
        }
        if (finished) break;
    }
    capture.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(wrongShape, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(last, kFrames - 1) << "the last paint shows the last frame";
    // With nothing new published, DrawItem keeps its current slot, so repeated paints must not
    // swap back to an older picture.
    for (int paint = 0; paint < 3; ++paint) {
        const VidDrawPlan plan = box.DrawItem(kBoxWidth, kBoxHeight);
        ASSERT_TRUE(plan.picture);
        EXPECT_EQ(plan.bytes[0], kFrames - 1) << "and so do the paints after it";
    }
}

} // namespace
} // namespace tessaly::meter
