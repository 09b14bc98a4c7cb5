// SPDX-License-Identifier: Apache-2.0
#include "meter/outputs/alert_sender_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "draw/tests/picture_checks.h"
#include "meter/outputs/tests/alert_sender_fixture.h"

namespace tessaly::meter {
namespace {

using test::SenderPictures;

// Builds the sender's ready-made frames from known test pictures and checks their pixels, samples
// and descriptor fields. Each test gives the constructor the bars, the ident, the status pictures
// and a tone table, then reads video by alert state and audio as silence or tone. The bars lie at
// the bottom with the ident and the state's picture over them, so a probed pixel shows which layer
// ended up on top there. The states listed here are the ones that have a picture, and the loops
// below run over them.
constexpr AlertState kStates[] = {
    AlertState::NoSource, AlertState::MissingAudioDark, AlertState::MissingAudioBright,
    AlertState::LowAudio, AlertState::AudioOk,          AlertState::HighAudio};

constexpr Bgra kWhite = RgbOpaque(255, 255, 255);
// The same colour as the sixth bar, so it tells band from bars only outside columns 240 to 287.
// The probes that expect it stay clear of those columns.
constexpr Bgra kBandRed = RgbOpaque(204, 0, 0);

Bgra At(const AlertSenderFrames& frames, AlertState state, int x, int y) {
    return PixelIn(frames.Pixels(state), kSenderWidth, kSenderHeight, x, y);
}

TEST(AlertSenderFrames, BarsIdentAndStatePictureInEveryFrame) {
    const SenderPictures pictures;
    const AlertSenderFrames frames(pictures.bars, pictures.ident, pictures.status,
                                   BuildToneTable());
    constexpr Bgra kBars[] = {kWhite,
                              RgbOpaque(190, 185, 0),
                              RgbOpaque(0, 181, 189),
                              RgbOpaque(0, 173, 0),
                              RgbOpaque(198, 0, 191),
                              RgbOpaque(204, 0, 0),
                              RgbOpaque(0, 0, 191),
                              RgbOpaque(0, 0, 0)};
    for (AlertState state : kStates) {
        const int k = static_cast<int>(state);
        SCOPED_TRACE(k);
        // Row 0 is above everything laid over the bars: eight bars of 48 pixels.
        for (int bar = 0; bar < 8; ++bar) {
            // First and last column of each bar: bar 1 covers x 48 to 95, and 8 * 48 gives the
            // full width of 384. A bar one pixel too wide or narrow fails here.
            EXPECT_EQ(At(frames, state, bar * 48, 0), kBars[bar]) << bar;
            EXPECT_EQ(At(frames, state, bar * 48 + 47, 0), kBars[bar]) << bar;
        }
        // Column 5 is left of the pictures: bars down to row 161, then the red band.
        EXPECT_EQ(At(frames, state, 5, 161), kWhite);
        EXPECT_EQ(At(frames, state, 5, 162), kBandRed);

        EXPECT_EQ(At(frames, state, 0, 0), kWhite);
        EXPECT_EQ(At(frames, state, 383, 215), kBandRed);

        // The ident box's corner at (50, 176), bars just outside it.
        EXPECT_EQ(At(frames, state, 50, 176), test::kIdentCorner);
        // The last pixel inside the ident box, which is 284 by 30: 50 + 284 - 1 = 333 and 176 + 30
        // - 1 = 205. The probes after it step one pixel out to the left, above and below.
        EXPECT_EQ(At(frames, state, 333, 205), test::kIdentFill);
        EXPECT_EQ(At(frames, state, 49, 176), kBandRed);
        EXPECT_EQ(At(frames, state, 50, 175), kBandRed);
        EXPECT_EQ(At(frames, state, 50, 206), kBandRed);

        // This state's picture, made opaque, from (12, 48) to (371, 167).
        EXPECT_EQ(At(frames, state, 12, 48), test::StatusCorner(k, 255));
        // The opposite corner of a 360 by 120 picture: 12 + 360 - 1 = 371 and 48 + 120 - 1 = 167.
        EXPECT_EQ(At(frames, state, 371, 167), test::StatusFill(k, 255));
        EXPECT_EQ(At(frames, state, 11, 48), kWhite);
        EXPECT_EQ(At(frames, state, 12, 47), kWhite);
        // Column 372 lies in the last bar (336 to 383) and row 100 is above the red band, so black
        // shows just right of the picture.
        EXPECT_EQ(At(frames, state, 372, 100), kBars[7]);
        EXPECT_EQ(At(frames, state, 371, 168), kBandRed);
    }
    // The frames got opaque copies; the window's pictures keep their own alpha.
    EXPECT_EQ(pictures.status[AlertState::AudioOk].Pixel(0, 0), test::StatusCorner(4));
}

// A picture that cannot be drawn is left out; the rest of the frame is as usual.
struct MissingPictureCase {
    const char* name;
    // Damages one picture of a fresh set before the frames are built from it.
    std::function<void(SenderPictures&)> spoil;
    AlertState state;
    // One probe for each layer: the state picture's corner, the ident's corner, and a spot with
    // only bars. A missing picture lets the layer below show through, so no ident gives the red
    // band at (50, 176). Without bars nothing lies below, and (0, 0) stays all zero, alpha
    // included.
    Bgra at12x48, at50x176, at0x0;
};

// Has the size of a real status picture, so the bit depth is what sets it apart. A row takes 360 *
// 3 = 1080 bytes, a multiple of 4, so the data needs no row padding.
ImageBuffer TwentyFourBitPicture() {
    ResourceBitmap bitmap{360, 120, 24, std::vector<std::uint8_t>(360 * 120 * 3, 0x77)};
    ImageBuffer picture;
    picture.LoadFromResource(bitmap);
    return picture;
}

const MissingPictureCase kMissingPictureCases[] = {
    {"empty status picture", [](SenderPictures& p) { p.status[AlertState::LowAudio] = {}; },
     AlertState::LowAudio, kWhite, test::kIdentCorner, kWhite},
    {"24-bit status picture",
     [](SenderPictures& p) { p.status[AlertState::HighAudio] = TwentyFourBitPicture(); },
     AlertState::HighAudio, kWhite, test::kIdentCorner, kWhite},
    {"empty bars", [](SenderPictures& p) { p.bars = {}; }, AlertState::NoSource,
     test::StatusCorner(0, 255), test::kIdentCorner, Bgra{0, 0, 0, 0}},
    {"empty ident", [](SenderPictures& p) { p.ident = {}; }, AlertState::AudioOk,
     test::StatusCorner(4, 255), kBandRed, kWhite},
};

TEST(AlertSenderFrames, PictureThatCannotBeDrawnIsLeftOut) {
    for (const MissingPictureCase& c : kMissingPictureCases) {
        SCOPED_TRACE(c.name);
        SenderPictures pictures;
        c.spoil(pictures);
        const AlertSenderFrames frames(pictures.bars, pictures.ident, pictures.status,
                                       BuildToneTable());
        EXPECT_EQ(At(frames, c.state, 12, 48), c.at12x48);
        EXPECT_EQ(At(frames, c.state, 50, 176), c.at50x176);
        EXPECT_EQ(At(frames, c.state, 0, 0), c.at0x0);
        // The other frames keep their state pictures.
        const AlertState other =
            c.state == AlertState::NoSource ? AlertState::AudioOk : AlertState::NoSource;
        // This also holds for the cases without bars or ident, since a state picture does not
        // depend on the layers below it.
        EXPECT_EQ(At(frames, other, 12, 48), test::StatusCorner(static_cast<int>(other), 255));
    }
}

TEST(AlertSenderFrames, ToneIsSixtyWholePeriodsInBothChannelsAndSilenceIsZero) {
    const SenderPictures pictures;
    const ToneTable table = BuildToneTable();
    const AlertSenderFrames frames(pictures.bars, pictures.ident, pictures.status, table);

    const auto silence = frames.SilenceSamples();
    // Two channels of 1920 samples, one channel after the other and not interleaved. At 48000 Hz
    // that is 40 ms, the length of one video frame at 30000/1200 = 25 per second.
    ASSERT_EQ(silence.size(), 2u * 1920u);
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](float s) { return s == 0.0f; }));

    const auto tone = frames.ToneSamples();
    ASSERT_EQ(tone.size(), 2u * 1920u);
    const auto left = tone.first(1920), right = tone.last(1920);
    EXPECT_TRUE(std::equal(left.begin(), left.end(), right.begin()));
    EXPECT_EQ(left[0], 0.0f);
    // A period is 32 samples, so index 8 is the quarter with the positive peak and index 24 the
    // one with the negative peak.
    EXPECT_EQ(left[8], 2.0f);
    EXPECT_EQ(left[24], -2.0f);
    EXPECT_EQ(*std::max_element(left.begin(), left.end()), 2.0f);
    EXPECT_EQ(*std::min_element(left.begin(), left.end()), -2.0f);
    for (std::size_t i = 0; i < 1920; ++i)
        ASSERT_EQ(left[i], static_cast<float>(table[i % 32]) * 2.0f) << i;
    // 60 whole periods: the last sample leads straight into the next frame's first.
    EXPECT_EQ(left[1919], static_cast<float>(table[31]) * 2.0f);

    // The descriptors carry these very samples, channel after channel.
    EXPECT_EQ(frames.Tone().data, tone.data());
    EXPECT_EQ(frames.Silence().data, silence.data());
}

TEST(AlertSenderFrames, EveryFieldOfEveryFrame) {
    const SenderPictures pictures;
    const AlertSenderFrames frames(pictures.bars, pictures.ident, pictures.status,
                                   BuildToneTable());
    for (AlertState state : kStates) {
        SCOPED_TRACE(static_cast<int>(state));
        const NdiVideoFrame& v = frames.Video(state);
        EXPECT_EQ(v.width, 384);
        EXPECT_EQ(v.height, 216);
        EXPECT_EQ(v.fourcc, NdiMakeFourCC('B', 'G', 'R', 'A'));
        EXPECT_EQ(v.frame_rate_n, 30000);
        EXPECT_EQ(v.frame_rate_d, 1200);
        EXPECT_EQ(v.aspect_ratio, 1.7777778f);
        EXPECT_EQ(v.frame_format, kNdiFormatProgressive);
        // The largest 64-bit value asks the NDI runtime to make up the timecode itself. The audio
        // descriptors below carry 0 instead.
        EXPECT_EQ(v.timecode, INT64_MAX);
        // 384 pixels of 4 bytes with no padding; times 216 rows this gives the 331776 bytes
        // checked below.
        EXPECT_EQ(v.line_stride, 1536);
        EXPECT_EQ(v.metadata, nullptr);
        EXPECT_EQ(v.timestamp, 0);
        EXPECT_EQ(v.data, frames.Pixels(state).data());
        EXPECT_EQ(frames.Pixels(state).size(), 331776u);
    }
    for (const NdiAudioFrame* a : {&frames.Silence(), &frames.Tone()}) {
        EXPECT_EQ(a->sample_rate, 48000);
        EXPECT_EQ(a->channels, 2);
        EXPECT_EQ(a->samples, 1920);
        EXPECT_EQ(a->timecode, 0);
        // The stride is in bytes: 1920 floats of 4 bytes.
        EXPECT_EQ(a->channel_stride, 7680);
        EXPECT_EQ(a->metadata, nullptr);
        EXPECT_EQ(a->timestamp, 0);
    }
    EXPECT_NE(frames.Silence().data, frames.Tone().data);
    // The codes with a picture run from 0 to 5, so 6 is the first one past the end and must throw,
    // not read beyond the frames.
    EXPECT_THROW(frames.Video(static_cast<AlertState>(6)), std::out_of_range);
}

} // namespace
} // namespace tessaly::meter
