// SPDX-License-Identifier: Apache-2.0
#include "draw/ident_picture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "draw/tests/picture_checks.h"

namespace tessaly::meter {
namespace {

// Checks MakeIdentPicture by its pixels for a title that fits, an empty one and one too wide. Each
// case must give a 284 x 30 box of opaque greys at 32 bits; the Expect value then decides what is
// asked of the ink box from FindInk. The size is asserted before the loops, which read fixed
// coordinates.
constexpr Bgra kBlack = RgbOpaque(0, 0, 0);
constexpr Bgra kWhite = RgbOpaque(255, 255, 255);

enum class Expect { CentredInside, Nothing, CutAtBothEdges };

struct IdentCase {
    const char* name;
    QString text;
    Expect expect;
};

TEST(IdentPicture, WhiteBoldTextInAnOpaqueBlackBox) {
    const IdentCase cases[] = {
        {"a short title", QStringLiteral("Velmora Meter No 1"), Expect::CentredInside},
        {"empty", QString(), Expect::Nothing},
        {"wider than the box", QStringLiteral("KORVEX Velmora Meter No 1 KORVEX Velmora"),
         Expect::CutAtBothEdges},
    };
    for (const IdentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageBuffer ident = MakeIdentPicture(c.text);
        ASSERT_EQ(ident.Width(), 284);
        ASSERT_EQ(ident.Height(), 30);
        ASSERT_EQ(ident.BitsPerPixel(), 32);
        int grey = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 284; ++x) {
                const Bgra p = ident.Pixel(x, y);
                ASSERT_EQ(p.a, 255) << x << "," << y;
                ASSERT_TRUE(p.b == p.g && p.g == p.r) << x << "," << y;
                // Neither pure black nor pure white: a pixel on the edge of a smoothed letter.
                if (p != kBlack && p != kWhite) ++grey;
            }
        const Ink ink = FindInk(ident, kBlack, kWhite);
        switch (c.expect) {
        case Expect::Nothing:
            EXPECT_FALSE(ink.Any());
            break;
        case Expect::CentredInside:
            ASSERT_TRUE(ink.Any());
            EXPECT_GT(ink.left, 0);
            EXPECT_LT(ink.right, 283);
            // Both margins are counted in pixels and may differ by 2. Ink from 60 to 224 leaves 60
            // on the left and 283 - 224 = 59 on the right, which passes.
            EXPECT_LE(std::abs(ink.left - (283 - ink.right)), 2) << ink.left << ".." << ink.right;
            // Capitals of a 21-pixel font stand about 15 pixels tall.
            EXPECT_NEAR(ink.bottom - ink.top + 1, 15, 1.5) << ink.top << ".." << ink.bottom;
            EXPECT_GT(grey, 0) << "antialiased edges";
            break;
        case Expect::CutAtBothEdges:
            // Ink in the first and the last column shows that overlong text stays centred and
            // loses both ends; text aligned to one side could leave the other edge black.
            EXPECT_EQ(ink.left, 0);
            EXPECT_EQ(ink.right, 283);
            break;
        }
    }
}

} // namespace
} // namespace tessaly::meter
