// SPDX-License-Identifier: Apache-2.0
// Side by side with a peer: the same WAV files through our measurement and through
// FFmpeg's ebur128 filter (the ffmpeg program, installed for the tests). M, S and I agree
// within 0.1 LU and true peak within 0.2 dB (FFmpeg prints tenths: its rounding is
// allowed for); every figure is printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "meter/loudness/loudness_meter.h"
#include "meter/loudness/tests/test_signals.h"
#include "tests/support/wav_writer.h"

namespace tessaly::meter::loudness {
namespace {

namespace fs = std::filesystem;
using testing::Planar;

void WriteFloatWav(const fs::path& path, const Planar& signal, int rate) {
    const size_t channels = signal.size(), frames = signal[0].size();
    std::vector<float> interleaved(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels; ++c)
            interleaved[i * channels + c] = signal[c][i];
    tessaly::test::WriteWav(path, rate, int(channels), interleaved);
}

struct Figures {
    double momentary = 0, shortTerm = 0, integrated = 0, truePeak = 0;
};

// FFmpeg's last 100 ms line (M, S) and its summary (I, true peak).
std::optional<Figures> Ffmpeg(const fs::path& wav) {
    // Only our own temporary file's name goes into the command.
    const std::string command = "ffmpeg -nostdin -hide_banner -nostats -i '" + wav.string() +
                                "' -af ebur128=peak=true -f null - 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    // The number after the last `key` before `end` (or after it when `last` is false).
    auto numberAfter = [&](const std::string& key, size_t from,
                           size_t& at) -> std::optional<double> {
        at = out.find(key, from);
        if (at == std::string::npos) return std::nullopt;
        size_t p = at + key.size();
        while (p < out.size() && out[p] == ' ')
            ++p;
        char* end = nullptr;
        const double v = std::strtod(out.c_str() + p, &end);
        if (end == out.c_str() + p) return std::nullopt;
        return v;
    };
    Figures f;
    // The last 100 ms line: "... M: -23.0 S: -23.0     I: ...".
    const size_t summary = out.find("Summary:");
    const size_t lastFrame = out.rfind(" M:", summary);
    if (summary == std::string::npos || lastFrame == std::string::npos) return std::nullopt;
    size_t at = 0;
    const auto m = numberAfter(" M:", lastFrame, at);
    const auto st = numberAfter(" S:", at, at);
    const auto i = numberAfter("I:", summary, at);
    const auto peak = numberAfter("Peak:", summary, at);
    if (!m || !st || !i || !peak) return std::nullopt;
    f.momentary = *m;
    f.shortTerm = *st;
    f.integrated = *i;
    f.truePeak = *peak;
    return f;
}

bool HaveFfmpeg() {
    return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

TEST(FfmpegSideBySide, SameFilesSameLoudness) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps --test)";
    struct Case {
        std::string name;
        Planar signal;
        int rate;
        Layout layout;
        // Set where the true peak is known from the signal's definition: compared with
        // that (the standard's +0.2/-0.4 dB), FFmpeg's figure only printed. Its
        // interpolation overshoots a 12 kHz crest by about 0.6 dB.
        std::optional<double> knownTruePeak = std::nullopt;
    };
    Planar five(6);
    testing::SineWriter w;
    w.Append(five, {-28, -28, -24, std::nan(""), -30, -30}, 20);
    const std::vector<Case> cases = {
        {"sine -23 dBFS", testing::StereoSteps({{-23, 20}}), 48000, Layout::Plain},
        {"steps -36/-23/-36", testing::StereoSteps({{-36, 10}, {-23, 60}, {-36, 10}}), 48000,
         Layout::Plain},
        {"steps -26/-20/-26", testing::StereoSteps({{-26, 20}, {-20, 20.1}, {-26, 19.9}}), 48000,
         Layout::Plain},
        {"5.1 sines", five, 48000, Layout::Surround},
        {"programme-like 48 kHz", testing::ProgrammeLike(2, 30, 48000, 3), 48000, Layout::Plain},
        {"programme-like 44.1 kHz", testing::ProgrammeLike(2, 30, 44100, 5), 44100, Layout::Plain},
        {"crest between samples",
         [] {
             Planar p(2);
             testing::SineWriter tone{48000, 12000, 0.785398};
             tone.Append(p, {-6, -6}, 10);
             return p;
         }(),
         48000, Layout::Plain, -6.0},
    };
    const fs::path folder =
        fs::temp_directory_path() / ("loudness_ffmpeg_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::printf("%-26s %28s   %28s\n", "", "ours  M / S / I / TP", "FFmpeg  M / S / I / TP");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path wav = folder / "signal.wav";
        WriteFloatWav(wav, c.signal, c.rate);
        LoudnessMeter meter;
        meter.Select(~uint64_t(0), c.layout);
        const size_t frames = c.signal[0].size();
        std::vector<float> planar;
        for (const auto& ch : c.signal)
            planar.insert(planar.end(), ch.begin(), ch.end());
        for (size_t start = 0; start < frames; start += 1920) {
            const int n = int(std::min<size_t>(1920, frames - start));
            meter.Process(planar.data() + start, int(c.signal.size()), n, int(frames * 4), c.rate);
        }
        const LoudnessValues ours = meter.Read();
        const auto theirs = Ffmpeg(wav);
        ASSERT_TRUE(theirs) << "ffmpeg gave no figures";
        std::printf("%-26s %6.2f %6.2f %6.2f %6.2f   %6.1f %6.1f %6.1f %6.1f\n", c.name.c_str(),
                    ours.momentary, ours.shortTerm, ours.integrated, ours.truePeakMax,
                    theirs->momentary, theirs->shortTerm, theirs->integrated, theirs->truePeak);
        // FFmpeg's tenths add up to 0.05 of rounding.
        EXPECT_NEAR(ours.momentary, theirs->momentary, 0.15);
        EXPECT_NEAR(ours.shortTerm, theirs->shortTerm, 0.15);
        EXPECT_NEAR(ours.integrated, theirs->integrated, 0.15);
        if (c.knownTruePeak) {
            EXPECT_LE(ours.truePeakMax, *c.knownTruePeak + 0.2);
            EXPECT_GE(ours.truePeakMax, *c.knownTruePeak - 0.4);
        } else {
            EXPECT_NEAR(ours.truePeakMax, theirs->truePeak, 0.25);
        }
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace tessaly::meter::loudness
