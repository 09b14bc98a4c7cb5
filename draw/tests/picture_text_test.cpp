// SPDX-License-Identifier: Apache-2.0
#include "draw/picture_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "draw/tests/picture_checks.h"

namespace tessaly::meter {
namespace {

// Checks RenderText and ToQImage on real pixels. RenderText is given a prepared ImageBuffer and
// must replace all of it with centred text in the picture's font, or refuse and leave it as it
// was. FindInk turns the result into a box of non-background pixels, and the tests compare its
// margins and height with small tolerances, because the exact shapes depend on the font in use.
constexpr Bgra kBlack{0, 0, 0, 255};
constexpr Bgra kWhite{255, 255, 255, 255};

ImageBuffer IdentBox() {
    ImageBuffer ident;
    EXPECT_TRUE(ident.CreateBlank(284, 30, 255));
    ident.SetFont(TextFont{"Arial", 21, 700, true});
    return ident;
}

TEST(RenderText, ReplacesThePictureWithOpaqueGreyTextCentredOnBlack) {
    ImageBuffer ident = IdentBox();
    // Start from coloured, transparent pixels to show that every pixel is replaced.
    ASSERT_TRUE(ident.CreateBlank(284, 30, 0));
    // The bars give coloured pixels, so any that survived rendering would fail the grey check
    // below.
    ident.DrawColourBars();
    ASSERT_TRUE(RenderText(ident, QStringLiteral("Tessaly")));

    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 284; ++x) {
            const Bgra p = ident.Pixel(x, y);
            ASSERT_EQ(p.a, 255) << x << "," << y;
            ASSERT_TRUE(p.b == p.g && p.g == p.r) << x << "," << y; // white on black only
        }
    // A short centred word stays clear of all four corners, which must therefore show the plain
    // background.
    for (auto [x, y] : {std::pair{0, 0}, {283, 0}, {0, 29}, {283, 29}})
        EXPECT_EQ(ident.Pixel(x, y), kBlack);

    const Ink ink = FindInk(ident, kBlack, kWhite);
    ASSERT_TRUE(ink.Any());
    // Requires pixels in the exact text colour, so text made only of blended greys does not pass.
    EXPECT_GT(ink.exact, 30);
    EXPECT_LE(std::abs(ink.left - (283 - ink.right)), 2) << ink.left << ".." << ink.right;
    EXPECT_LE(std::abs(ink.top - (29 - ink.bottom)), 3) << ink.top << ".." << ink.bottom;
}

TEST(RenderText, UsesThePicturesFontHeight) {
    // Capital height of Arial-like fonts is about 0.72 of the pixel height.
    for (int pixels : {21, 44}) {
        SCOPED_TRACE(pixels);
        ImageBuffer picture;
        ASSERT_TRUE(picture.CreateBlank(100, 80, 255));
        picture.SetFont(TextFont{"Arial", pixels, 700, true});
        ASSERT_TRUE(RenderText(picture, QStringLiteral("H")));
        const Ink ink = FindInk(picture, kBlack, kWhite);
        ASSERT_TRUE(ink.Any());
        // For 21 pixels the expected height is 21 x 0.72 = 15.12, for 44 it is 31.68. The two
        // ranges do not overlap, so a fixed font size cannot pass both rounds.
        EXPECT_NEAR(ink.bottom - ink.top + 1, pixels * 0.72, 1.5);
    }
}

TEST(RenderText, EmptyTextLeavesAnOpaqueBlackBox) {
    ImageBuffer ident = IdentBox();
    ASSERT_TRUE(ident.CreateBlank(284, 30, 0));
    ASSERT_TRUE(RenderText(ident, QString()));
    EXPECT_FALSE(FindInk(ident, kBlack, kWhite).Any());
}

TEST(RenderText, TextWiderThanTheBoxIsCutAtBothEdges) {
    ImageBuffer ident = IdentBox();
    ASSERT_TRUE(RenderText(ident, QString(40, QLatin1Char('W'))));
    const Ink ink = FindInk(ident, kBlack, kWhite);
    EXPECT_EQ(ink.left, 0);
    EXPECT_EQ(ink.right, 283);
}

// A refusal must leave the picture untouched: the empty one gains no bytes, and the 24-bit one
// keeps each of its 7s.
TEST(RenderText, RefusesPicturesItCannotDrawInto) {
    ImageBuffer empty;
    EXPECT_FALSE(RenderText(empty, QStringLiteral("x")));
    EXPECT_EQ(empty.ByteSize(), 0);

    ImageBuffer deep;
    ASSERT_TRUE(deep.LoadFromResource(ResourceBitmap{2, 2, 24, std::vector<std::uint8_t>(12, 7)}));
    EXPECT_FALSE(RenderText(deep, QStringLiteral("x")));
    for (auto byte : deep.Bytes())
        EXPECT_EQ(byte, 7);
}

TEST(ToQImage, CopiesPixelsWithAlpha) {
    ImageBuffer picture;
    ASSERT_TRUE(picture.CreateBlank(3, 2, 255));
    picture.SetPixel(2, 1, {10, 20, 30, 128});
    const QImage image = ToQImage(picture);
    ASSERT_EQ(image.size(), QSize(3, 2));
    // Bgra lists blue first and qRgba red first, so {10, 20, 30, 128} must come back as red 30,
    // green 20, blue 10.
    EXPECT_EQ(image.pixel(2, 1), qRgba(30, 20, 10, 128));
    EXPECT_EQ(image.pixel(0, 0), qRgba(0, 0, 0, 255));
    // A copy: the picture may be replaced while the image is shown.
    picture.SetPixel(2, 1, {0, 0, 0, 0});
    EXPECT_EQ(image.pixel(2, 1), qRgba(30, 20, 10, 128));

    EXPECT_TRUE(ToQImage(ImageBuffer{}).isNull());
    ImageBuffer deep;
    ASSERT_TRUE(deep.LoadFromResource(ResourceBitmap{1, 1, 24, {1, 2, 3}}));
    // A 24-bit picture gives a null image, as an empty one does.
    EXPECT_TRUE(ToQImage(deep).isNull());
}

} // namespace
} // namespace tessaly::meter
