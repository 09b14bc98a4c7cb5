// SPDX-License-Identifier: Apache-2.0
// The frozen and black checks beside FFmpeg's freezedetect and blackdetect on the same
// generated clips (the tool's moving test picture with still, black, noisy and logo
// stretches): each condition starts and ends where FFmpeg's does, within one frame
// interval plus one level tick. Prints the table of both. Skipped where FFmpeg is not
// installed (scripts/install-deps --test installs it).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "meter/video/video_health.h"
#include "tools/test_pattern.h"

namespace tessaly::meter {
namespace {

constexpr int kWidth = 160, kHeight = 90, kFps = 25;
constexpr std::int64_t kFrameMs = 1000 / kFps;
constexpr std::int64_t kTickMs = 280;
constexpr double kAfterSeconds = 2.0; // freeze_after, black_after and FFmpeg's d

// Black is exact (so FFmpeg also sees it frozen); NoisyBlack and BlackWithLogo carry
// sensor noise, as a camera's black does.
enum class Kind { Moving, Still, NoisyStill, QuietStill, Black, NoisyBlack, BlackWithLogo };

struct Stretch {
    Kind kind;
    double seconds;
};

struct Clip {
    const char* name;
    std::vector<Stretch> stretches;
};

struct Interval {
    double start = -1, end = -1; // seconds; end -1: still on at the clip's end
};

// The clip's frames as UYVY, one after another.
std::vector<std::uint8_t> MakeClip(const Clip& clip) {
    tools::TestPattern pattern(kWidth, kHeight, kNdiFourCC_UYVY);
    std::vector<std::uint8_t> out;
    std::uint64_t frame = 0;
    std::uint32_t noise = 12345;
    for (const Stretch& s : clip.stretches) {
        const int frames = int(std::lround(s.seconds * kFps));
        for (int f = 0; f < frames; ++f) {
            const bool noisy = s.kind == Kind::NoisyStill || s.kind == Kind::NoisyBlack ||
                               s.kind == Kind::BlackWithLogo;
            if (s.kind == Kind::Black || s.kind == Kind::NoisyBlack ||
                s.kind == Kind::BlackWithLogo)
                pattern.RenderBlack();
            else if (s.kind == Kind::Moving || !pattern.Rendered())
                pattern.Render(frame++);
            std::vector<std::uint8_t> picture(pattern.Data(), pattern.Data() + pattern.Size());
            for (int y = 0; y < kHeight; ++y) {
                std::uint8_t* row = picture.data() + std::size_t(y) * std::size_t(kWidth * 2);
                for (int x = 0; x < kWidth; ++x) {
                    std::uint8_t& luma = row[x * 2 + 1];
                    noise = noise * 1664525u + 1013904223u;
                    const int r = int(noise >> 29); // 0..7
                    // Sensor noise: +-6 codes everywhere (well above -60 dB), or one code
                    // on an eighth of the samples (well below).
                    if (noisy) luma = std::uint8_t(std::clamp(int(luma) + (r - 4) * 2, 16, 235));
                    if (s.kind == Kind::QuietStill && r == 0) luma = std::uint8_t(luma + 1);
                    // A white logo on 1 % of the picture.
                    if (s.kind == Kind::BlackWithLogo && x >= 140 && x < 156 && y >= 5 && y < 14)
                        luma = 235;
                }
            }
            out.insert(out.end(), picture.begin(), picture.end());
        }
    }
    return out;
}

// Our checks on the clip, the level tick every 280 ms from the first frame.
struct Ours {
    std::vector<Interval> frozen, black;
};

Ours RunOurs(const std::vector<std::uint8_t>& bytes) {
    VideoHealth health;
    VideoHealthRules rules;
    rules.freezeAfterMs = rules.blackAfterMs = std::int64_t(kAfterSeconds * 1000);
    health.SetRules(rules);
    const std::size_t frameBytes = std::size_t(kWidth) * kHeight * 2;
    const std::int64_t frames = std::int64_t(bytes.size() / frameBytes);
    Ours ours;
    std::int64_t nextTick = kTickMs;
    auto judge = [&](std::int64_t now) {
        for (const VideoChange& c : health.Judge(now)) {
            auto& list = c.condition == VideoCondition::Frozen ? ours.frozen : ours.black;
            const double after = kAfterSeconds;
            if (c.set)
                list.push_back({double(now) / 1000.0 - after, -1});
            else if (!list.empty())
                list.back().end = double(now) / 1000.0;
        }
    };
    for (std::int64_t f = 0; f < frames; ++f) {
        const std::int64_t t = f * kFrameMs;
        while (nextTick <= t) {
            judge(nextTick);
            nextTick += kTickMs;
        }
        health.OnAudioFrame(t);
        health.OnVideoFrame(bytes.data() + std::size_t(f) * frameBytes, kWidth, kHeight, kWidth * 2,
                            kNdiFourCC_UYVY, kFps, 1, t);
    }
    return ours;
}

std::optional<double> After(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(line.c_str() + at + key.size(), nullptr);
}

struct Theirs {
    std::vector<Interval> frozen, black;
};

Theirs RunFfmpeg(const std::string& path) {
    const std::string command =
        "ffmpeg -hide_banner -nostdin -nostats -f rawvideo -pix_fmt uyvy422 -s " +
        std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r " + std::to_string(kFps) +
        " -i '" + path +
        "' -vf 'format=yuv422p,freezedetect=n=-60dB:d=2,blackdetect=d=2:pix_th=0.10:pic_th=0.98' "
        "-f null - 2>&1";
    Theirs theirs;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return theirs;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) {
        const std::string line = buffer;
        if (auto t = After(line, "lavfi.freezedetect.freeze_start: "))
            theirs.frozen.push_back({*t});
        if (auto t = After(line, "lavfi.freezedetect.freeze_end: "))
            if (!theirs.frozen.empty()) theirs.frozen.back().end = *t;
        if (auto s = After(line, "black_start:"))
            theirs.black.push_back({*s, After(line, "black_end:").value_or(-1)});
    }
    return theirs;
}

std::string Text(const std::vector<Interval>& list) {
    if (list.empty()) return "-";
    std::string text;
    for (const Interval& i : list) {
        char part[64];
        if (i.end < 0)
            std::snprintf(part, sizeof part, "%s%.2f-", text.empty() ? "" : " ", i.start);
        else
            std::snprintf(part, sizeof part, "%s%.2f-%.2f", text.empty() ? "" : " ", i.start,
                          i.end);
        text += part;
    }
    return text;
}

TEST(VideoHealthBesideFfmpeg, FrozenAndBlackStartAndEndWhereFfmpegSeesThem) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps --test)";
    const Clip clips[] = {
        {"still", {{Kind::Moving, 3}, {Kind::Still, 4}, {Kind::Moving, 3}}},
        {"black", {{Kind::Moving, 3}, {Kind::Black, 4}, {Kind::Moving, 3}}},
        {"still, noise below", {{Kind::Moving, 2}, {Kind::QuietStill, 5}, {Kind::Moving, 2}}},
        {"still, noise above", {{Kind::Moving, 2}, {Kind::NoisyStill, 5}, {Kind::Moving, 2}}},
        {"black, noisy", {{Kind::Moving, 2}, {Kind::NoisyBlack, 3}, {Kind::Moving, 2}}},
        {"black with a logo", {{Kind::Moving, 2}, {Kind::BlackWithLogo, 3.5}, {Kind::Moving, 2}}},
        {"short still, black",
         {{Kind::Moving, 2}, {Kind::Still, 1.5}, {Kind::Moving, 1}, {Kind::NoisyBlack, 4.5}}},
    };
    // One frame interval plus our tick.
    const double tolerance = double(kFrameMs + kTickMs) / 1000.0;
    const std::string path = ::testing::TempDir() + "tessaly-clip-" + std::to_string(::getpid());
    std::printf("%-20s | %-8s | %-22s | %-22s\n", "clip", "check", "FFmpeg (s)", "ours (s)");
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.name);
        const std::vector<std::uint8_t> bytes = MakeClip(clip);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        Theirs theirs = RunFfmpeg(path);
        // An exact black picture is also a still one to FFmpeg; ours names it black only.
        std::erase_if(theirs.frozen, [&](const Interval& f) {
            for (const Interval& b : theirs.black)
                if (std::abs(f.start - b.start) <= tolerance) return true;
            return false;
        });
        const Ours ours = RunOurs(bytes);
        const double clipEnd = double(bytes.size() / (std::size_t(kWidth) * kHeight * 2)) / kFps;
        const struct {
            const char* check;
            const std::vector<Interval>& theirs;
            const std::vector<Interval>& ours;
        } rows[] = {{"frozen", theirs.frozen, ours.frozen}, {"black", theirs.black, ours.black}};
        for (const auto& row : rows) {
            std::printf("%-20s | %-8s | %-22s | %-22s\n", clip.name, row.check,
                        Text(row.theirs).c_str(), Text(row.ours).c_str());
            ASSERT_EQ(row.ours.size(), row.theirs.size()) << row.check;
            for (size_t i = 0; i < row.ours.size(); ++i) {
                EXPECT_NEAR(row.ours[i].start, row.theirs[i].start, tolerance) << row.check;
                // FFmpeg ends a run still on at the clip's end there; ours is still set.
                const double theirEnd = row.theirs[i].end < 0 ? clipEnd : row.theirs[i].end;
                if (row.ours[i].end < 0)
                    EXPECT_NEAR(theirEnd, clipEnd, tolerance) << row.check;
                else
                    EXPECT_NEAR(row.ours[i].end, theirEnd, tolerance) << row.check;
            }
        }
    }
    std::filesystem::remove(path);
}

} // namespace
} // namespace tessaly::meter
