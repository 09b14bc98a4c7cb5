// SPDX-License-Identifier: Apache-2.0
#include "draw/status_pictures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "draw/picture_text.h"
#include "draw/tests/picture_checks.h"

namespace tessaly::meter {
namespace {

// Checks the six status pictures alone and then inside a composed sender frame. Hex turns 0xRRGGBB
// into an opaque Bgra: 0xBBE4EB gives blue EB, green E4 and red BB. StatusPicturesTest loads the
// pictures once per suite into static members, and SenderFrameTest builds on it, adding colour
// bars and an ident box that ComposeFrame lays over one another. Expected positions are written as
// plain numbers, so a change of size or placement shows up here.
constexpr Bgra Hex(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
            static_cast<std::uint8_t>(rgb >> 16), 255};
}

struct Expected {
    AlertState state;
    Bgra text, background;
};
// Repeats the colours on purpose instead of calling StatusLook, so that a changed or swapped row
// in that table fails the test.
constexpr Expected kExpected[] = {
    {AlertState::NoSource, Hex(0x000000), Hex(0xBBE4EB)},
    {AlertState::MissingAudioDark, Hex(0xFFFFFF), Hex(0x6D0309)},
    {AlertState::MissingAudioBright, Hex(0x000000), Hex(0xE30613)},
    {AlertState::LowAudio, Hex(0x000000), Hex(0xFEC23A)},
    {AlertState::AudioOk, Hex(0x000000), Hex(0x5ABA47)},
    {AlertState::HighAudio, Hex(0x000000), Hex(0xE3068C)},
};

class StatusPicturesTest : public testing::Test {
protected:
    // Runs for SenderFrameTest as well, which inherits it and shares the same static pictures. The
    // result is kept so that each test can assert it before reading pixels.
    static void SetUpTestSuite() { loaded_ = pictures_.LoadAll(); }
    static inline StatusPictures pictures_;
    static inline bool loaded_ = false;
};

TEST_F(StatusPicturesTest, SolidBackgroundWithCentredTextThatFits) {
    ASSERT_TRUE(loaded_);
    for (const auto& e : kExpected) {
        SCOPED_TRACE(static_cast<int>(e.state));
        const ImageBuffer& picture = pictures_[e.state];
        ASSERT_EQ(picture.Width(), 360);
        ASSERT_EQ(picture.Height(), 120);
        EXPECT_EQ(picture.ByteSize(), 360 * 120 * 4);
        EXPECT_EQ(picture.BitsPerPixel(), 32);
        for (auto [x, y] : {std::pair{0, 0}, {359, 0}, {0, 119}, {359, 119}})
            EXPECT_EQ(picture.Pixel(x, y), e.background) << x << "," << y;

        const Ink ink = FindInk(picture, e.background, e.text);
        ASSERT_TRUE(ink.Any());
        EXPECT_GT(ink.exact, 200);
        // Inside the picture with a margin, and centred.
        EXPECT_GT(ink.left, 10);
        EXPECT_LT(ink.right, 349);
        EXPECT_GT(ink.top, 20);
        EXPECT_LT(ink.bottom, 99);
        EXPECT_LE(std::abs(ink.left - (359 - ink.right)), 2) << ink.left << ".." << ink.right;
        EXPECT_LE(std::abs(ink.top - (119 - ink.bottom)), 3) << ink.top << ".." << ink.bottom;
        // Text colour pixels lie in the middle band.
        int middle = 0;
        // Row 60 is the middle of 120 rows, so it has to cross the letters of a vertically centred
        // text.
        for (int x = 0; x < 360; ++x)
            middle += picture.Pixel(x, 60) == e.text;
        EXPECT_GT(middle, 20);
    }
}

TEST_F(StatusPicturesTest, CodesOutsideTheStatesThrow) {
    EXPECT_THROW(pictures_[static_cast<AlertState>(6)], std::out_of_range);
    EXPECT_THROW(pictures_[static_cast<AlertState>(-1)], std::out_of_range);
}

// The alert sender's frame: bars, ident box 10 pixels above the bottom, status picture centred.
constexpr int kFrameW = 384, kFrameH = 216;

// The order matters: the bars are as large as the frame and would cover anything drawn before
// them. SetOpaque changes the status picture itself, which is why that parameter is not const.
std::vector<std::uint8_t> ComposeFrame(const ImageBuffer& bars, const ImageBuffer& ident,
                                       ImageBuffer& status) {
    std::vector<std::uint8_t> frame(kFrameW * kFrameH * 4, 0);
    bars.BlitTo(0, 0, BlitPlacement::Centred, frame, kFrameW, kFrameH);
    ident.BlitTo(0, 10, BlitPlacement::CentredAboveBottom, frame, kFrameW, kFrameH);
    status.SetOpaque();
    status.BlitTo(0, 0, BlitPlacement::Centred, frame, kFrameW, kFrameH);
    return frame;
}

class SenderFrameTest : public StatusPicturesTest {
protected:
    // A failed ASSERT here keeps the test body from running on half-built pictures.
    void SetUp() override {
        ASSERT_TRUE(bars_.CreateBlank(kFrameW, kFrameH, 255));
        bars_.DrawColourBars();
        ASSERT_TRUE(ident_.CreateBlank(284, 30, 255));
        ident_.SetFont(TextFont{"Arial", 21, 700, true});
        ASSERT_TRUE(RenderText(ident_, QStringLiteral("Tessaly")));
    }
    Bgra At(const std::vector<std::uint8_t>& frame, int x, int y) {
        return PixelIn(frame, kFrameW, kFrameH, x, y);
    }
    ImageBuffer bars_, ident_;
};

TEST_F(SenderFrameTest, CornersOfBarsIdentAndStatusPicture) {
    ASSERT_TRUE(loaded_);
    const Bgra white = Hex(0xFFFFFF), red = Hex(0xCC0000), black = Hex(0x000000);
    for (const auto& e : kExpected) {
        SCOPED_TRACE(static_cast<int>(e.state));
        const auto frame = ComposeFrame(bars_, ident_, pictures_[e.state]);
        EXPECT_EQ(At(frame, 0, 0), white);
        EXPECT_EQ(At(frame, 383, 215), red);
        // The ident box starts at (384 - 284) / 2 = 50 and 216 - 30 - 10 = 176.
        EXPECT_EQ(At(frame, 50, 176), black);
        EXPECT_EQ(At(frame, 333, 205), black); // the ident's bottom-right corner
        // The status picture starts at (384 - 360) / 2 = 12 and (216 - 120) / 2 = 48, so its last
        // pixel is at 371, 167.
        EXPECT_EQ(At(frame, 12, 48), e.background);
        EXPECT_EQ(At(frame, 371, 167), e.background);
        // Just outside: the bars and the red band.
        EXPECT_EQ(At(frame, 49, 176), red);
        EXPECT_EQ(At(frame, 50, 175), red);
        EXPECT_EQ(At(frame, 50, 206), red);
        EXPECT_EQ(At(frame, 11, 48), white);
        EXPECT_EQ(At(frame, 12, 47), white);
        // Row 168 is just below the status picture and already in the red band, which starts at
        // row 162.
        EXPECT_EQ(At(frame, 12, 168), red);
    }
}

TEST_F(SenderFrameTest, AStatusPictureThatFailedToLoadIsNotDrawn) {
    ImageBuffer failed;
    // The size is valid but there are no pixel bytes, so the load fails and leaves the picture
    // empty.
    ASSERT_FALSE(failed.LoadFromResource(ResourceBitmap{360, 120, 32, {}}));
    const auto frame = ComposeFrame(bars_, ident_, failed);
    EXPECT_EQ(At(frame, 12, 48), Hex(0xFFFFFF));
    // Column 191 lies in bar 191 / 48 = 3, counted from 0, and row 100 is above the red band.
    EXPECT_EQ(At(frame, 191, 100), Hex(0x00AD00)); // the green bar where the text would be
    EXPECT_EQ(At(frame, 50, 176), Hex(0x000000));
}

} // namespace
} // namespace tessaly::meter
