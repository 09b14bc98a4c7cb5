/*
 * Checks the picture monitoring against pictures drawn in memory, with time passed in as plain
 * milliseconds, so no live source or clock is involved. MakePicture turns a grey function into the
 * bytes of one received format, and the thumbnail tests compare the samples read from them with
 * that same function. The health tests hand such pictures to Play, which feeds frames, sound and
 * ticks to a VideoHealth in a fixed rhythm and collects the changes it reports. Several of them
 * first switch off the conditions they do not study, so that a still picture or a gap raises
 * nothing else. The last tests take the rules through their text form and back.
 */
#include "meter/video/video_health.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "platform/ndi/ndi_runtime.h"

namespace tessaly::meter {
namespace {

// A picture in one of the received formats, every pixel of the given grey: a luma code for
// the YUV formats, R = G = B for the RGB ones. Rows are padded to show the stride is used.
struct Picture {
    std::vector<std::uint8_t> bytes;
    int width = 0, height = 0, stride = 0;
    std::uint32_t fourcc = 0;
};

using Grey = std::function<std::uint8_t(int x, int y)>;

Picture MakePicture(std::uint32_t fourcc, int width, int height, const Grey& grey) {
    Picture p{{}, width, height, 0, fourcc};
    const bool uyvy = fourcc == kNdiFourCC_UYVY || fourcc == kNdiFourCC_UYVA;
    const bool planar = fourcc == kFourCCNv12 || fourcc == kFourCCI420 || fourcc == kFourCCYv12;
    // Bytes a row. UYVY packs two pixels into four bytes, so an odd width rounds up to a whole
    // group: 321 pixels take 161 * 4 = 644 bytes. Planar luma takes one byte a pixel, RGB four.
    // The 8 bytes on top are the padding.
    p.stride = (uyvy ? (width + 1) / 2 * 4 : planar ? width : width * 4) + 8;
    // The first stride * height bytes hold the packed pixels or the luma plane. The second half
    // leaves room for what follows: the chroma planes of the 4:2:0 formats, half as much again, or
    // the alpha plane of UYVA. 0x80 is neutral chroma, so the YUV pictures stay grey.
    p.bytes.assign(std::size_t(p.stride) * std::size_t(height) * 2, 0x80);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = p.bytes.data() + std::size_t(y) * std::size_t(p.stride);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t g = grey(x, y);
            // In a U Y V Y group luma sits at bytes 1 and 3, so x = 2 goes to byte 5 and x = 3 to
            // byte 7. For the RGB formats only the three colour bytes are written; the fourth
            // keeps 0x80.
            if (uyvy)
                row[x / 2 * 4 + 1 + (x & 1) * 2] = g;
            else if (planar)
                row[x] = g;
            else
                row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = g;
        }
    }
    return p;
}

const std::uint32_t kAllFormats[] = {kNdiFourCC_UYVY, kNdiFourCC_UYVA, kNdiFourCC_BGRA,
                                     kNdiFourCC_BGRX, kNdiFourCC_RGBA, kNdiFourCC_RGBX,
                                     kFourCCNv12,     kFourCCI420,     kFourCCYv12};

TEST(LumaThumbnail, SamplesCellCentresInEveryFormat) {
    // Columns and formats here; which rows are taken shows in the interlaced case below.
    const Grey ramp = [](int x, int) { return std::uint8_t((x * 7) & 0xff); };
    for (std::uint32_t fourcc : kAllFormats) {
        SCOPED_TRACE(FourCCText(fourcc).data());
        // Odd width: the last UYVY group is half used.
        const Picture p = MakePicture(fourcc, 321, 181, ramp);
        LumaThumbnail t;
        ASSERT_TRUE(MakeLumaThumbnail(p.bytes.data(), p.width, p.height, p.stride, fourcc, t));
        // The picture is larger than the grid both ways, so the grid must be filled completely.
        // These are ASSERTs because the loops below index by the two sizes.
        ASSERT_EQ(t.columns, LumaThumbnail::kMaxColumns);
        ASSERT_EQ(t.rows, LumaThumbnail::kMaxRows);
        EXPECT_EQ(t.limitedRange, fourcc == kNdiFourCC_UYVY || fourcc == kNdiFourCC_UYVA ||
                                      fourcc == kFourCCNv12 || fourcc == kFourCCI420 ||
                                      fourcc == kFourCCYv12);
        for (int r = 0; r < t.rows; ++r)
            for (int c = 0; c < t.columns; ++c) {
                // The centre of cell c, in whole numbers: half a cell plus c cells from the left.
                // The ramp rises by 7 a pixel and repeats only after 256 pixels, so a sample taken
                // one pixel to the side does not match.
                const int x = (2 * c + 1) * p.width / (2 * t.columns);
                ASSERT_EQ(t.luma[std::size_t(r * t.columns + c)], ramp(x, 0)) << r << "," << c;
            }
        // Pictures smaller than the grid: one sample a pixel.
        const Picture small = MakePicture(fourcc, 3, 2, ramp);
        // The thumbnail still holds the large picture's grid here, so the count below also shows
        // that a new call replaces the old size.
        ASSERT_TRUE(MakeLumaThumbnail(small.bytes.data(), 3, 2, small.stride, fourcc, t));
        EXPECT_EQ(t.Count(), 6);
        // Index 5 is row 1, column 2 of three columns (1 * 3 + 2), the last pixel: ramp(2, 0) =
        // 14.
        EXPECT_EQ(t.luma[5], ramp(2, 0));
    }
}

TEST(LumaThumbnail, WeighsColoursInTheirOwnOrder) {
    // Pure red, green and blue: BT.709 weights, whichever byte order the format has.
    struct Case {
        std::uint32_t fourcc;
        // Where red and blue lie within the four bytes; green is byte 1 in both orders.
        int redByte, blueByte;
    };
    for (const Case& k : {Case{kNdiFourCC_BGRA, 2, 0}, Case{kNdiFourCC_RGBX, 0, 2}}) {
        // One row of three pixels, hence the stride of 12 below. The fourth byte stays 0, so the
        // expected values also show that it does not scale the luma.
        std::uint8_t px[3][4] = {};
        px[0][k.redByte] = 255;
        px[1][1] = 255;
        px[2][k.blueByte] = 255;
        LumaThumbnail t;
        ASSERT_TRUE(MakeLumaThumbnail(&px[0][0], 3, 1, 12, k.fourcc, t));
        EXPECT_EQ(t.luma[0], 54);
        EXPECT_EQ(t.luma[1], 182);
        // Exact weights give 54.2, 182.4 and 18.4, and the last would round to 18. The 19 pins the
        // rounding of the thumbnail's own arithmetic, so a change of its weights or precision
        // shows here.
        EXPECT_EQ(t.luma[2], 19);
    }
}

TEST(LumaThumbnail, RefusesWhatItCannotRead) {
    std::vector<std::uint8_t> bytes(64 * 64 * 4);
    LumaThumbnail t;
    EXPECT_FALSE(MakeLumaThumbnail(bytes.data(), 16, 16, 64, FourCC('P', '2', '1', '6'), t));
    // One byte short of a row: 16 pixels need 32 bytes in UYVY and 64 in BGRA. The buffer itself
    // is far larger, so it is the stride that has to be refused.
    EXPECT_FALSE(MakeLumaThumbnail(bytes.data(), 16, 16, 31, kNdiFourCC_UYVY, t));
    EXPECT_FALSE(MakeLumaThumbnail(bytes.data(), 16, 16, 63, kNdiFourCC_BGRA, t));
    EXPECT_FALSE(MakeLumaThumbnail(nullptr, 16, 16, 64, kNdiFourCC_BGRA, t));
    EXPECT_FALSE(MakeLumaThumbnail(bytes.data(), 0, 16, 64, kNdiFourCC_BGRA, t));
    // After all the refusals the thumbnail is still empty; a caller finds no samples from a
    // picture that was turned down.
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(std::string(FourCCText(kNdiFourCC_UYVA).data()), "UYVA");
    // The four bytes of this code are control characters, so the text is a placeholder instead of
    // raw bytes that would end up in a log or dialog.
    EXPECT_EQ(std::string(FourCCText(0x01020304).data()), "?");
}

// Frames at 50 a second and level ticks every 280 ms, as the meter has them; what each
// condition did, with the tick's time.
constexpr std::int64_t kFrameMs = 20;
// A multiple of the frame time, so in Play a tick falls exactly on every 14th frame: 280, 560 and
// so on. A condition due at 5000 ms is therefore reported at 5040, and the tests allow it one tick
// of delay.
constexpr std::int64_t kTickMs = 280;

struct Seen {
    std::int64_t atMs;
    VideoChange change;
};

// `picture(frame index)` gives the picture or nullptr for none; `audio(t)` whether sound
// arrives then.
std::vector<Seen> Play(VideoHealth& health, std::int64_t lengthMs,
                       const std::function<const Picture*(int)>& picture,
                       const std::function<bool(std::int64_t)>& audio = {}) {
    std::vector<Seen> seen;
    std::int64_t nextTick = kTickMs;
    // The end is included, so 7000 ms make 351 frames, numbered 0 to 350. The picture and the
    // sound of a moment are delivered before the tick of the same moment, so Judge already knows
    // them.
    for (std::int64_t t = 0; t <= lengthMs; t += kFrameMs) {
        if (const Picture* p = picture(int(t / kFrameMs)))
            health.OnVideoFrame(p->bytes.data(), p->width, p->height, p->stride, p->fourcc, 50, 1,
                                t);
        // Without an audio function sound arrives with every frame time, even when there is no
        // picture. That is what the stopped condition needs.
        if (!audio || audio(t)) health.OnAudioFrame(t);
        if (t >= nextTick) {
            for (const VideoChange& c : health.Judge(t))
                seen.push_back({t, c});
            nextTick += kTickMs;
        }
    }
    return seen;
}

std::vector<Picture> Frames(int count, std::uint32_t fourcc,
                            const std::function<std::uint8_t(int frame, int x, int y)>& grey) {
    std::vector<Picture> frames;
    for (int f = 0; f < count; ++f)
        frames.push_back(MakePicture(fourcc, 160, 90, [&](int x, int y) { return grey(f, x, y); }));
    return frames;
}

// Leaves only the freeze rule on, at its default time of 5 s, so a dark or missing picture cannot
// add changes to the result.
VideoHealthRules OnlyFreeze() {
    VideoHealthRules r;
    r.blackAfterMs.reset();
    r.videoAfterMs.reset();
    return r;
}

TEST(VideoHealth, FreezeFollowsTheMeanDifferenceAgainstTheNoise) {
    // Deterministic noise: the same sequence every run.
    std::mt19937 rng(7);
    // Twenty pictures of 160 x 90. Play repeats them, so the noise comes round after 400 ms
    // without two equal pictures in a row.
    std::vector<std::uint8_t> noise(20 * 160 * 90);
    for (auto& n : noise)
        n = std::uint8_t(rng());
    const auto noiseAt = [&](int f, int x, int y, int modulo) {
        // The modulos used, 256, 16 and 4, all divide 256, so the remainders are as evenly spread
        // as the bytes themselves.
        return int(noise[std::size_t(((f % 20) * 90 + y) * 160 + x)] % modulo);
    };
    struct Case {
        const char* name;
        std::function<std::uint8_t(int, int, int)> grey; // frame, x, y
        bool frozen;
        int pictures = 20; // made once, then repeated
    };
    // The default noise limit is -60 dB, 0.001 of full scale, and the two sensor noise cases lie
    // on either side of it. The slow pan changes by at most 60 * 0.002 = 0.12 of a level a frame,
    // which alone would pass as still. It has 360 pictures because a run takes 351, so it does not
    // jump back to its start. The case with one moving field is seen as moving only if the
    // thumbnail takes rows of both fields.
    const Case cases[] = {
        {"full noise", [&](int f, int x, int y) { return std::uint8_t(noiseAt(f, x, y, 256)); },
         false},
        // Each frame moves a fraction of a level from the last one: only the drift from
        // the run's first picture shows it.
        {"slow pan",
         [](int f, int x, int) { return std::uint8_t(120 + 60 * std::sin(x * 0.02 + f * 0.002)); },
         false, 360},
        {"still", [](int, int x, int y) { return std::uint8_t((x + y) & 0xff); }, true},
        // One sample in 16 a level up: about 0.0005 of full scale between two pictures.
        {"still, sensor noise below",
         [&](int f, int x, int y) { return std::uint8_t(100 + (noiseAt(f, x, y, 16) == 0)); },
         true},
        // About 1.3 levels on average: 0.005 of full scale.
        {"still, sensor noise above",
         [&](int f, int x, int y) { return std::uint8_t(100 + noiseAt(f, x, y, 4)); }, false},
        // Odd rows (one field) still, even rows moving: an interlaced picture half frozen.
        {"one field moving",
         [](int f, int x, int y) { return std::uint8_t(y % 2 ? 90 : 90 + ((x + f) % 40)); }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<Picture> frames = Frames(k.pictures, kNdiFourCC_UYVY, k.grey);
        VideoHealth health;
        health.SetRules(OnlyFreeze());
        const auto seen =
            Play(health, 7000, [&](int f) { return &frames[std::size_t(f % frames.size())]; });
        if (!k.frozen) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        // One change only: the ticks after 5040 find the picture still frozen and report nothing
        // more.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].change, (VideoChange{VideoCondition::Frozen, true}));
        // The run starts with the first picture (t = 0): set at the first tick after 5 s.
        EXPECT_GE(seen[0].atMs, 5000);
        EXPECT_LT(seen[0].atMs, 5000 + kTickMs);
    }
}

TEST(VideoHealth, FreezeClearsWhenThePictureMovesAndStopsCountingWithoutPictures) {
    const std::vector<Picture> frames =
        Frames(2, kNdiFourCC_BGRX, [](int f, int x, int) { return std::uint8_t(x + 50 * f); });
    VideoHealthRules rules = OnlyFreeze();
    // Shorter than the 3000 ms of still picture below, so the condition is set, at the 2240 ms
    // tick, before the movement begins.
    rules.freezeAfterMs = 2000;
    VideoHealth health;
    health.SetRules(rules);
    // Still from 0, moving from 3000 ms on (the picture alternates).
    auto seen = Play(health, 4000, [&](int f) { return &frames[f < 150 ? 0 : f % 2]; });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].change, (VideoChange{VideoCondition::Frozen, true}));
    EXPECT_EQ(seen[1].change, (VideoChange{VideoCondition::Frozen, false}));
    EXPECT_GE(seen[1].atMs, 3000);
    EXPECT_LT(seen[1].atMs, 3000 + kTickMs);

    // Switched off: never judged.
    rules.freezeAfterMs.reset();
    VideoHealth off;
    off.SetRules(rules);
    // Frame 0 for 6 s, longer than both the 2 s used above and the default 5 s, so a rule that
    // fell back to either would show.
    EXPECT_TRUE(Play(off, 6000, [&](int) { return &frames[0]; }).empty());
}

TEST(VideoHealth, BlackIsJudgedOnTheShareOfDarkSamplesInTheFormatsRange) {
    VideoHealthRules rules;
    rules.freezeAfterMs.reset();
    rules.videoAfterMs.reset();
    rules.blackAfterMs = 2000;
    struct Case {
        const char* name;
        std::uint32_t fourcc;
        Grey grey;
        bool black;
    };
    // Limited range: 16 is black, the threshold 10 % up the range is 37.9; full range: 25.5.
    const auto flat = [](std::uint8_t v) { return [v](int, int) { return v; }; };
    // A white square of 10 x 10 pixels on a 160 x 90 picture: 0.7 % of it (a channel logo).
    const auto logo = [](std::uint8_t bg, int size) {
        return [bg, size](int x, int y) {
            return std::uint8_t(x >= 140 && x < 140 + size && y >= 5 && y < 5 + size ? 235 : bg);
        };
    };
    // The default share is 98 % dark samples. The small logo covers 100 of 14400 pixels and leaves
    // 99.3 % dark. The one of size 38 starts at x = 140 and is cut at the right edge to 20 x 38 =
    // 760 pixels, which leaves 94.7 %. The greys 37 and 39 enclose the limited-range threshold of
    // 37.9, and 25 and 30 the full-range one of 25.5.
    const Case cases[] = {
        {"limited-range black", kNdiFourCC_UYVY, flat(16), true},
        {"full-range black in YUV", kNdiFourCC_UYVY, flat(0), true},
        {"limited-range dark grey below the level", kFourCCNv12, flat(37), true},
        {"limited-range grey above the level", kNdiFourCC_UYVA, flat(39), false},
        {"RGB black", kNdiFourCC_BGRA, flat(0), true},
        {"RGB grey 30 (black only in limited range)", kNdiFourCC_RGBX, flat(30), false},
        {"RGB grey 25", kNdiFourCC_RGBA, flat(25), true},
        {"black with a small logo", kNdiFourCC_UYVY, logo(16, 10), true},
        {"black with a logo of 10 % of the picture", kNdiFourCC_BGRX, logo(0, 38), false},
        {"mid grey", kFourCCI420, flat(128), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Picture p = MakePicture(k.fourcc, 160, 90, k.grey);
        VideoHealth health;
        health.SetRules(rules);
        // The same picture for the whole run, which would also count as frozen if that rule were
        // on.
        const auto seen = Play(health, 3000, [&](int) { return &p; });
        if (!k.black) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].change, (VideoChange{VideoCondition::Black, true}));
        EXPECT_GE(seen[0].atMs, 2000);
        EXPECT_LT(seen[0].atMs, 2000 + kTickMs);
    }
}

TEST(VideoHealth, ABlackStillIsBlackNotFrozen) {
    const Picture black = MakePicture(kNdiFourCC_UYVY, 160, 90, [](int, int) { return 16; });
    const Picture grey = MakePicture(kNdiFourCC_UYVY, 160, 90, [](int, int) { return 100; });
    VideoHealthRules rules;
    rules.freezeAfterMs = 2000;
    // Both times are equal, so the order of the changes cannot come from one condition being due
    // earlier than the other.
    rules.blackAfterMs = 2000;
    VideoHealth health;
    health.SetRules(rules);
    // Black for 3 s, then a still grey picture: black clears, frozen follows 2 s later.
    const auto seen = Play(health, 6000, [&](int f) { return f < 150 ? &black : &grey; });
    // Black is set at 2240 ms and cleared at 3080. The black picture is as still as the grey one,
    // yet raises no freeze, and the freeze time counts from the first grey picture at 3000 ms, not
    // from the start.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].change, (VideoChange{VideoCondition::Black, true}));
    EXPECT_EQ(seen[1].change, (VideoChange{VideoCondition::Black, false}));
    EXPECT_EQ(seen[2].change, (VideoChange{VideoCondition::Frozen, true}));
    EXPECT_GE(seen[2].atMs, 5000);
    EXPECT_LT(seen[2].atMs, 5000 + kTickMs);
}

TEST(VideoHealth, StoppedNeedsPicturesBeforeAndSoundDuring) {
    const std::vector<Picture> frames =
        Frames(2, kNdiFourCC_UYVY, [](int f, int x, int) { return std::uint8_t(x + 60 * f); });
    VideoHealthRules rules;
    rules.freezeAfterMs.reset();
    rules.blackAfterMs.reset();
    // Alternates two different pictures, frame by frame.
    const auto moving = [&](int f) { return &frames[std::size_t(f % 2)]; };
    struct Case {
        const char* name;
        std::function<const Picture*(int)> picture;
        std::function<bool(std::int64_t)> audio;
        std::vector<VideoChange> expected;
    };
    // The default time without pictures is 2 s. In the third case the sound ends with the last
    // picture at 980 ms: a source that has gone silent altogether is not a stopped picture.
    const Case cases[] = {
        // Pictures stop at 1000 ms and come back at 5000 ms; sound throughout.
        {"pictures stop while sound flows",
         [&](int f) { return f < 50 || f >= 250 ? moving(f) : nullptr; },
         {},
         {{VideoCondition::Stopped, true}, {VideoCondition::Stopped, false}}},
        {"sound only, never a picture", [](int) { return nullptr; }, {}, {}},
        {"pictures and sound stop together",
         [&](int f) { return f < 50 ? moving(f) : nullptr; },
         [](std::int64_t t) { return t < 1000; },
         {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        VideoHealth health;
        health.SetRules(rules);
        const auto seen = Play(health, 6000, k.picture, k.audio);
        // An ASSERT, since the loop and the time checks below index by the expected size. Only the
        // first case expects changes, and it expects two.
        ASSERT_EQ(seen.size(), k.expected.size());
        for (std::size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i].change, k.expected[i]);
        if (!seen.empty()) {
            // Last picture at 980 ms: stopped from 2980 ms on.
            EXPECT_GE(seen[0].atMs, 2980);
            EXPECT_LT(seen[0].atMs, 2980 + kTickMs);
            EXPECT_GE(seen[1].atMs, 5000);
            EXPECT_LT(seen[1].atMs, 5000 + kTickMs);
        }
    }
}

TEST(VideoHealth, ResetForgetsTheSourcesPicturesAndClearsWhatWasSet) {
    // The grey is x itself, 0 to 63, so most of the picture is too bright to count as black.
    const Picture still = MakePicture(kNdiFourCC_BGRA, 64, 36, [](int x, int) { return x; });
    VideoHealthRules rules;
    rules.freezeAfterMs = 1000;
    VideoHealth health;
    health.SetRules(rules);
    // Frozen is set at the tick of 1120 ms; the last picture arrives at 1500 ms.
    Play(health, 1500, [&](int) { return &still; });
    EXPECT_TRUE(health.Active(VideoCondition::Frozen));
    VideoInfo info = health.Info();
    EXPECT_TRUE(info.present);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.format, "BGRA");
    EXPECT_DOUBLE_EQ(info.nominalRate, 50.0);
    // The nominal rate is the 50/1 handed in with each frame, the received one is measured from
    // their times, hence the tolerance.
    EXPECT_NEAR(info.receivedRate, 50.0, 1.0);

    health.ResetCapture();
    health.OnAudioFrame(1600);
    // The reset itself reports nothing; the clearing comes out of the next Judge, so a caller that
    // acts on changes still learns of it.
    EXPECT_EQ(health.Judge(1620), (std::vector<VideoChange>{{VideoCondition::Frozen, false}}));
    EXPECT_FALSE(health.Info().present);
    // A new source with sound only raises nothing.
    health.OnAudioFrame(5000);
    EXPECT_TRUE(health.Judge(5000).empty());
}

TEST(VideoHealthRules, ReadsTheConfigurationsValues) {
    struct Case {
        const char* key;
        const char* value;
        bool ok;
        std::function<bool(const VideoHealthRules&)> check;
    };
    // Noise is a fraction of full scale or a level in dB: -60dB is 10^(-60/20) = 0.001, compared
    // with a tolerance because of the power. Times are seconds stored as milliseconds, 2.5 giving
    // 2500, and \"off\" empties them while 0 is refused. Shares are percent with or without the
    // sign, 12.5 giving 0.125. An unknown key is an error like a bad value.
    const Case cases[] = {
        {"freeze_noise", "-60dB", true,
         [](const VideoHealthRules& r) { return std::abs(r.freezeNoise - 0.001) < 1e-12; }},
        {"freeze_noise", "0.003", true,
         [](const VideoHealthRules& r) { return r.freezeNoise == 0.003; }},
        {"freeze_noise", "0", false, {}},
        {"freeze_noise", "6dB", false, {}},
        {"freeze_after", "2.5", true,
         [](const VideoHealthRules& r) { return r.freezeAfterMs == 2500; }},
        {"freeze_after", "off", true, [](const VideoHealthRules& r) { return !r.freezeAfterMs; }},
        {"black_after", "0", false, {}},
        {"video_after", "soon", false, {}},
        {"black_ratio", "95%", true,
         [](const VideoHealthRules& r) { return r.blackRatio == 0.95; }},
        {"black_level", "12.5", true,
         [](const VideoHealthRules& r) { return r.blackLevel == 0.125; }},
        {"black_level", "101", false, {}},
        {"video_relay", "b", true, [](const VideoHealthRules& r) { return r.relay == 'b'; }},
        {"video_relay", "c", false, {}},
        {"video_rate", "1", false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.key) + " = " + k.value);
        VideoHealthRules rules;
        const auto error = SetVideoRule(rules, k.key, k.value);
        // SetVideoRule returns an error or nothing, so an empty result means the value was taken.
        EXPECT_EQ(!error, k.ok);
        // The refused cases carry no check, and calling an empty std::function throws. For them
        // the rules must still equal the defaults: a refused value leaves nothing half written.
        if (k.ok)
            EXPECT_TRUE(k.check(rules));
        else
            EXPECT_EQ(rules, VideoHealthRules{});
    }
}

// The dialog shows the rules as text and reads them back: the defaults read as the
// documented values, and every value written reads back to the same rules.
TEST(VideoRules, ReadBackAsWritten) {
    const VideoHealthRules defaults;
    const std::pair<const char*, const char*> shown[] = {
        {"freeze_noise", "-60dB"}, {"freeze_after", "5"}, {"black_ratio", "98"},
        {"black_level", "10"},     {"black_after", "5"},  {"video_after", "2"},
        {"video_relay", "none"}};
    for (const auto& [key, text] : shown)
        EXPECT_EQ(FormatVideoRule(defaults, key), text) << key;
    // Every key gets a value other than its default. A key absent from VideoRuleKeys, or one whose
    // text loses its value, would leave a default in the copy and fail the last comparison.
    VideoHealthRules changed;
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"freeze_noise", "-46.5dB"},
                                                          {"freeze_after", "off"},
                                                          {"black_ratio", "99.5"},
                                                          {"black_level", "7.25"},
                                                          {"black_after", "0.5"},
                                                          {"video_after", "12"},
                                                          {"video_relay", "a"}})
        ASSERT_FALSE(SetVideoRule(changed, key, value)) << key;
    VideoHealthRules again;
    for (std::string_view key : VideoRuleKeys())
        ASSERT_FALSE(SetVideoRule(again, key, FormatVideoRule(changed, key))) << key;
    EXPECT_EQ(FormatVideoRule(again, "freeze_noise"), "-46.5dB");
    // The noise goes through a logarithm and back, so its last digits may differ although the text
    // is the same.
    EXPECT_NEAR(again.freezeNoise, changed.freezeNoise, 1e-9);
    // With the noise made equal, the comparison below can demand that all the other rules match
    // exactly.
    again.freezeNoise = changed.freezeNoise;
    EXPECT_EQ(again, changed);
}

} // namespace
} // namespace tessaly::meter
