// SPDX-License-Identifier: Apache-2.0
#include "draw/image_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "draw/tests/picture_checks.h"

namespace tessaly::meter {
namespace {

// Pins down how ImageBuffer creates, loads, fills, reads and copies pictures. A load or creation
// that is tried and fails must leave the state ExpectEmpty describes, while a missing resource
// leaves the old picture in place. The copying tests use CoordinatePicture, whose pixels hold
// their own position, and SentinelTarget, whose pixels hold a fixed colour, so each target pixel
// shows whether it was written and from where. Expected pixels are in blue, green, red, alpha
// order.
void ExpectEmpty(const ImageBuffer& picture) {
    EXPECT_EQ(picture.Width(), 0);
    EXPECT_EQ(picture.Height(), 0);
    EXPECT_EQ(picture.ByteSize(), 0);
    EXPECT_EQ(picture.BitsPerPixel(), 0);
    EXPECT_TRUE(picture.Bytes().empty());
}

TEST(ImageBufferCreateBlank, FillsBlackWithTheAlphaAndReplacesTheOldPicture) {
    ImageBuffer picture;
    ASSERT_TRUE(picture.CreateBlank(7, 7, 9));
    // The second picture is smaller than the first, so a size or pixel left over from the 7 x 7
    // one would show. 3 x 2 pixels at 4 bytes make the 24 bytes expected below.
    ASSERT_TRUE(picture.CreateBlank(3, 2, 77));
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(picture.Height(), 2);
    EXPECT_EQ(picture.ByteSize(), 24);
    EXPECT_EQ(picture.Bytes().size(), 24u);
    EXPECT_EQ(picture.BitsPerPixel(), 32);
    EXPECT_TRUE(picture.Loaded());
    EXPECT_EQ(picture.FillColour(), (Bgra{0, 0, 0, 77}));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(picture.Pixel(x, y), (Bgra{0, 0, 0, 77})) << x << "," << y;
}

TEST(ImageBufferCreateBlank, ImpossibleSizesLeaveAnEmptyPicture) {
    struct Case {
        // The last size would need 100000 x 100000 x 4 = 40,000,000,000 bytes, more than a 32-bit
        // int can count; it must be refused and not wrap to a small number.
        int width, height;
    } cases[] = {{-1, 5}, {5, -1}, {100000, 100000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        ImageBuffer picture;
        // Starts from a good picture, to show that a refused size also drops the old contents.
        ASSERT_TRUE(picture.CreateBlank(4, 4, 255));
        EXPECT_FALSE(picture.CreateBlank(c.width, c.height, 255));
        ExpectEmpty(picture);
        EXPECT_FALSE(picture.Loaded());
    }
}

TEST(ImageBufferLoadFromResource, TakesSizeDepthAndPixelsFromTheResource) {
    // 2 x 1 pixels at 32 bits need 8 bytes; the two 99s are surplus and must not appear in the
    // picture.
    ResourceBitmap resource{2, 1, 32, {1, 2, 3, 4, 5, 6, 7, 8, 99, 99}};
    ImageBuffer picture;
    ASSERT_TRUE(picture.LoadFromResource(resource));
    EXPECT_EQ(picture.Width(), 2);
    EXPECT_EQ(picture.Height(), 1);
    EXPECT_EQ(picture.ByteSize(), 8);
    EXPECT_TRUE(picture.Loaded());
    // Only byte size bytes are read; a longer resource is cut.
    EXPECT_EQ(std::vector<std::uint8_t>(picture.Bytes().begin(), picture.Bytes().end()),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // At 24 bits a pixel takes 3 bytes, so 2 x 2 pixels need 12, with no padding at the row ends.
    ASSERT_TRUE(picture.LoadFromResource(ResourceBitmap{2, 2, 24, std::vector<std::uint8_t>(12)}));
    EXPECT_EQ(picture.ByteSize(), 12);
    EXPECT_EQ(picture.BitsPerPixel(), 24);
}

TEST(ImageBufferLoadFromResource, MissingResourceChangesNothing) {
    ImageBuffer picture;
    ASSERT_TRUE(picture.CreateBlank(2, 3, 5));
    // No resource at all differs from a bad one: the call fails, but the 2 x 3 picture keeps its
    // 24 bytes and its alpha of 5.
    EXPECT_FALSE(picture.LoadFromResource(std::nullopt));
    EXPECT_EQ(picture.ByteSize(), 24);
    EXPECT_TRUE(picture.Loaded());
    EXPECT_EQ(picture.Pixel(1, 2), (Bgra{0, 0, 0, 5}));
}

TEST(ImageBufferLoadFromResource, ShortOrImpossibleResourceLeavesAnEmptyPicture) {
    // The first entry is one byte short of the 2 x 2 x 4 = 16 it needs; the others have a negative
    // width, no depth, and a size too large to hold.
    const ResourceBitmap cases[] = {
        {2, 2, 32, std::vector<std::uint8_t>(15)},
        {-2, 2, 32, {}},
        {2, 2, 0, {}},
        {100000, 100000, 32, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " @ " << c.bitsPerPixel);
        ImageBuffer picture;
        ASSERT_TRUE(picture.CreateBlank(4, 4, 255));
        EXPECT_FALSE(picture.LoadFromResource(c));
        ExpectEmpty(picture);
    }
}

TEST(ImageBufferColourBars, BarsAndBandOfTheSenderPicture) {
    ImageBuffer bars;
    ASSERT_TRUE(bars.CreateBlank(384, 216, 0));
    bars.DrawColourBars();
    // Blue comes first, so {0, 185, 190} is yellow and {191, 0, 0} is blue.
    const Bgra colours[8] = {
        {255, 255, 255, 255}, {0, 185, 190, 255}, {189, 181, 0, 255}, {0, 173, 0, 255},
        {191, 0, 198, 255},   {0, 0, 204, 255},   {191, 0, 0, 255},   {0, 0, 0, 255},
    };
    // Each bar is 384 / 8 = 48 columns wide and 216 x 3 / 4 = 162 rows high. Testing its first and
    // last column in rows 0 and 161 catches a border that is off by one.
    for (int bar = 0; bar < 8; ++bar) {
        SCOPED_TRACE(bar);
        for (int x : {bar * 48, bar * 48 + 47})
            for (int y : {0, 161})
                EXPECT_EQ(bars.Pixel(x, y), colours[bar]) << x << "," << y;
    }
    // The band starts at row 162, right under the last bar row, and runs the full width.
    const Bgra red{0, 0, 204, 255};
    for (int x : {0, 200, 383})
        for (int y : {162, 215})
            EXPECT_EQ(bars.Pixel(x, y), red) << x << "," << y;
}

TEST(ImageBufferColourBars, TruncatedSizesAndColumnsPastTheLastBar) {
    // Width 21: bars 2 wide in columns 0-15; height 5: bar rows 15 / 4 = 3, not rounded up.
    ImageBuffer bars;
    ASSERT_TRUE(bars.CreateBlank(21, 5, 0));
    bars.DrawColourBars();
    const Bgra blue{191, 0, 0, 255}, black{0, 0, 0, 255}, red{0, 0, 204, 255};
    // With bars 21 / 8 = 2 columns wide, columns 12 and 13 belong to the seventh bar and 14 and 15
    // to the eighth.
    EXPECT_EQ(bars.Pixel(13, 0), blue);
    EXPECT_EQ(bars.Pixel(14, 0), black);
    // Columns 16 to 20 are left over by the division and must be black like the last bar, with
    // full alpha although the picture was created with alpha 0.
    for (int x = 16; x < 21; ++x)
        EXPECT_EQ(bars.Pixel(x, 2), black) << x;
    EXPECT_EQ(bars.Pixel(0, 2), (Bgra{255, 255, 255, 255}));
    EXPECT_EQ(bars.Pixel(0, 3), red);
    EXPECT_EQ(bars.Pixel(20, 4), red);
}

TEST(ImageBufferSetOpaque, RaisesOnlyTheAlpha) {
    ImageBuffer picture;
    ASSERT_TRUE(picture.CreateBlank(2, 2, 0));
    picture.SetPixel(0, 0, {1, 2, 3, 0});
    picture.SetPixel(1, 1, {4, 5, 6, 128});
    picture.SetOpaque();
    EXPECT_EQ(picture.Pixel(0, 0), (Bgra{1, 2, 3, 255}));
    EXPECT_EQ(picture.Pixel(1, 0), (Bgra{0, 0, 0, 255}));
    EXPECT_EQ(picture.Pixel(1, 1), (Bgra{4, 5, 6, 255}));
}

TEST(ImageBufferSetOpaque, LeavesPicturesWithoutAlphaAlone) {
    ImageBuffer picture;
    // A 24-bit picture has no alpha byte. Setting every fourth byte here would change colours, so
    // all 12 bytes must stay 0.
    ASSERT_TRUE(picture.LoadFromResource(ResourceBitmap{1, 4, 24, std::vector<std::uint8_t>(12)}));
    picture.SetOpaque();
    for (auto byte : picture.Bytes())
        EXPECT_EQ(byte, 0);
}

// Picture pixels carry their own coordinates (and alpha 0, to show that nothing blends);
// the target starts as a sentinel, so every target pixel tells where it came from.
constexpr Bgra kSentinel{1, 2, 3, 4};

// Coordinates are stored in one byte and wrap at 256: column 300 is stored as 44. The blit test
// casts its expected values in the same way, so wide pictures still compare equal.
ImageBuffer CoordinatePicture(int width, int height) {
    ImageBuffer picture;
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and this function
    // returns a picture.
    EXPECT_TRUE(picture.CreateBlank(width, height, 0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.SetPixel(x, y,
                             {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 200, 0});
    return picture;
}

std::vector<std::uint8_t> SentinelTarget(int width, int height) {
    std::vector<std::uint8_t> target(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < target.size(); i += 4) {
        target[i] = kSentinel.b;
        target[i + 1] = kSentinel.g;
        target[i + 2] = kSentinel.r;
        target[i + 3] = kSentinel.a;
    }
    return target;
}

// Centred halves the gap on each axis: (8 - 3) / 2 = 2 and (6 - 3) / 2 = 1. A negative gap
// truncates toward zero, so (2 - 5) / 2 is -1 and not -2. CentredAboveBottom takes y as the
// distance from the bottom edge: 6 - 2 - 1 = 3, and for the ident box 216 - 30 - 10 = 176.
TEST(ImageBufferBlitTo, PlacesCentredOrAboveTheBottomAndClips) {
    struct Case {
        const char* name;
        int w, h, targetW, targetH;
        BlitPlacement placement;
        int x, y;
        int left, top; // where the picture's top-left corner must land
    } cases[] = {
        {"exact fit", 4, 2, 4, 2, BlitPlacement::Centred, 0, 0, 0, 0},
        {"centred ignores x y, odd gap truncates", 3, 3, 8, 6, BlitPlacement::Centred, 100, -100, 2,
         1},
        {"wider than target, truncated toward zero", 5, 3, 2, 3, BlitPlacement::Centred, 0, 0, -1,
         0},
        {"taller than target", 2, 5, 2, 2, BlitPlacement::Centred, 0, 0, 0, -1},
        {"above bottom ignores x", 4, 2, 8, 6, BlitPlacement::CentredAboveBottom, 50, 1, 2, 3},
        {"flush with the bottom", 4, 2, 8, 6, BlitPlacement::CentredAboveBottom, 0, 0, 2, 4},
        {"below the bottom, clipped", 4, 2, 8, 6, BlitPlacement::CentredAboveBottom, 0, -1, 2, 5},
        {"above the top, clipped", 4, 2, 8, 6, BlitPlacement::CentredAboveBottom, 0, 5, 2, -1},
        {"wholly above the top", 4, 2, 8, 6, BlitPlacement::CentredAboveBottom, 0, 100, 2, -96},
        {"status picture in a frame", 360, 120, 384, 216, BlitPlacement::Centred, 0, 0, 12, 48},
        {"ident box in a frame", 284, 30, 384, 216, BlitPlacement::CentredAboveBottom, 0, 10, 50,
         176},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageBuffer picture = CoordinatePicture(c.w, c.h);
        auto target = SentinelTarget(c.targetW, c.targetH);
        picture.BlitTo(c.x, c.y, c.placement, target, c.targetW, c.targetH);
        int wrong = 0;
        for (int ty = 0; ty < c.targetH; ++ty)
            for (int tx = 0; tx < c.targetW; ++tx) {
                // Turns the target position back into a picture position. One that falls outside
                // the picture must still hold the sentinel, which also covers the clipped cases.
                const int px = tx - c.left, py = ty - c.top;
                const bool inside = px >= 0 && py >= 0 && px < c.w && py < c.h;
                const Bgra want = inside ? Bgra{static_cast<std::uint8_t>(px),
                                                static_cast<std::uint8_t>(py), 200, 0}
                                         : kSentinel;
                const Bgra got = PixelIn(target, c.targetW, c.targetH, tx, ty);
                // Counts each mismatch but prints only the first three, since a 384 x 216 frame
                // could otherwise report 82,944 of them.
                if (got != want && ++wrong <= 3)
                    ADD_FAILURE() << "at " << tx << "," << ty << testing::PrintToString(got)
                                  << " want " << testing::PrintToString(want);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ImageBufferBlitTo, DrawsNothingWithoutA32BitPictureOrEnoughTarget) {
    ImageBuffer never;
    ImageBuffer empty;
    ASSERT_TRUE(empty.CreateBlank(0, 0, 255));
    ImageBuffer deep;
    ASSERT_TRUE(deep.LoadFromResource(ResourceBitmap{2, 2, 24, std::vector<std::uint8_t>(12, 9)}));
    ImageBuffer failed;
    // The failed load leaves this picture empty, so it must draw nothing, like the one that was
    // never loaded.
    ASSERT_FALSE(failed.LoadFromResource(ResourceBitmap{2, 2, 32, {}}));
    const ImageBuffer good = CoordinatePicture(2, 2);

    // Pictures are held by reference, so they are declared before the table and outlive it.
    struct Case {
        const char* name;
        const ImageBuffer& picture;
        int targetW, targetH;
        std::size_t bytes;
    } cases[] = {
        {"never loaded", never, 4, 4, 64},
        {"zero size", empty, 4, 4, 64},
        {"24 bits", deep, 4, 4, 64},
        {"failed load", failed, 4, 4, 64},
        {"target span too short", good, 4, 4, 60},
        {"zero target", good, 0, 4, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = SentinelTarget(4, 4);
        const auto before = target;
        // The target is 4 x 4 x 4 = 64 bytes. Handing over only 60 while still stating 4 x 4 must
        // stop the whole copy and not just its last pixel.
        c.picture.BlitTo(0, 0, BlitPlacement::Centred, std::span(target).first(c.bytes), c.targetW,
                         c.targetH);
        EXPECT_EQ(target, before);
    }
}

TEST(ImageBufferPixel, OutsideThePictureThrows) {
    ImageBuffer picture;
    ASSERT_TRUE(picture.CreateBlank(2, 2, 0));
    EXPECT_THROW(picture.Pixel(2, 0), std::out_of_range);
    EXPECT_THROW(picture.Pixel(0, -1), std::out_of_range);
    EXPECT_THROW(picture.SetPixel(-1, 0, {}), std::out_of_range);
    const std::vector<std::uint8_t> target(16);
    // Row 2 lies outside a target of two rows, although the 16-byte span is exactly right for 2 x
    // 2.
    EXPECT_THROW(PixelIn(target, 2, 2, 0, 2), std::out_of_range);
    // Pixel (2, 1) is inside the stated 3 x 2, but it starts at byte (1 x 3 + 2) x 4 = 20 and the
    // span ends at 16.
    EXPECT_THROW(PixelIn(target, 3, 2, 2, 1), std::out_of_range); // span shorter than stated
}

} // namespace
} // namespace tessaly::meter
