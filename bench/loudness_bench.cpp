// SPDX-License-Identifier: Apache-2.0
// The loudness measurement per frame (one frame = one sample of each channel), 48 kHz
// stereo float, values read once per 280 ms tick as the meter reads them: ours beside
// libebur128, each with and without true peak; and FFmpeg's ebur128 filter when the
// ffmpeg program is there (its CPU time over a file, less that of only decoding it).
#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "meter/loudness/loudness_meter.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 1920; // 40 ms, as 25 fps sources send
constexpr int kFramesPerTick = kRate * 280 / 1000 / kFrame + 1;

// Ten seconds of noise with a moving level, planar and interleaved.
struct Signal {
    std::vector<float> planar, interleaved;
    int frames = kRate * 10;
    Signal() {
        planar.resize(size_t(frames) * 2);
        interleaved.resize(size_t(frames) * 2);
        uint32_t x = 12345;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                const float v =
                    float((x / 4294967296.0 - 0.5) * (0.3 + 0.2 * std::sin(i * 0.0001 + c)));
                planar[size_t(c) * size_t(frames) + size_t(i)] = v;
                interleaved[size_t(i) * 2 + size_t(c)] = v;
            }
    }
};

const Signal& TheSignal() {
    static const Signal s;
    return s;
}

void Ours(benchmark::State& state, bool truePeak) {
    const Signal& s = TheSignal();
    tessaly::meter::loudness::LoudnessMeter meter(600'000, truePeak);
    int pos = 0, frames = 0;
    for (auto _ : state) {
        meter.Process(s.planar.data() + pos, 2, kFrame, s.frames * 4, kRate);
        pos = (pos + kFrame) % (s.frames - kFrame);
        if (++frames % kFramesPerTick == 0) benchmark::DoNotOptimize(meter.TakeMaxima());
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()) * kFrame,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Libebur128(benchmark::State& state, bool truePeak) {
    const Signal& s = TheSignal();
    int mode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
               EBUR128_MODE_HISTOGRAM; // bounded memory, as a meter that runs for months needs
    if (truePeak) mode |= EBUR128_MODE_TRUE_PEAK;
    ebur128_state* st = ebur128_init(2, kRate, mode);
    int pos = 0, frames = 0;
    for (auto _ : state) {
        ebur128_add_frames_float(st, s.interleaved.data() + size_t(pos) * 2, kFrame);
        pos = (pos + kFrame) % (s.frames - kFrame);
        if (++frames % kFramesPerTick == 0) {
            double m, sh, i, lra, tp = 0;
            ebur128_loudness_momentary(st, &m);
            ebur128_loudness_shortterm(st, &sh);
            ebur128_loudness_global(st, &i);
            ebur128_loudness_range(st, &lra);
            if (truePeak) ebur128_prev_true_peak(st, 0, &tp);
            benchmark::DoNotOptimize(m + sh + i + lra + tp);
        }
    }
    ebur128_destroy(&st);
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()) * kFrame,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Ours(benchmark::State& state) {
    Ours(state, false);
}
void BM_OursTruePeak(benchmark::State& state) {
    Ours(state, true);
}
void BM_Libebur128(benchmark::State& state) {
    Libebur128(state, false);
}
void BM_Libebur128TruePeak(benchmark::State& state) {
    Libebur128(state, true);
}
BENCHMARK(BM_Ours);
BENCHMARK(BM_OursTruePeak);
BENCHMARK(BM_Libebur128);
BENCHMARK(BM_Libebur128TruePeak);

// CPU seconds (user + system) of one ffmpeg run; negative when it could not run.
double FfmpegSeconds(const std::vector<std::string>& args) {
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    getrusage(RUSAGE_CHILDREN, &after);
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) -
           secs(before.ru_stime);
}

// FFmpeg's filter over 60 s of the signal in a float WAV: the filter's CPU time less that
// of reading the file alone, per frame. Its cost is in the counter, not in the timing.
void Ffmpeg(benchmark::State& state, const std::string& filter) {
    const std::filesystem::path wav = std::filesystem::temp_directory_path() /
                                      ("loudness_bench_" + std::to_string(getpid()) + ".wav");
    const Signal& s = TheSignal();
    const int repeats = 6;
    {
        std::ofstream out(wav, std::ios::binary);
        const uint32_t dataBytes = uint32_t(s.interleaved.size() * 4 * repeats);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        u32(36 + dataBytes);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(3); // IEEE float
        u16(2);
        u32(kRate);
        u32(kRate * 8);
        u16(8);
        u16(32);
        out.write("data", 4);
        u32(dataBytes);
        for (int r = 0; r < repeats; ++r)
            out.write(reinterpret_cast<const char*>(s.interleaved.data()),
                      std::streamsize(s.interleaved.size() * 4));
    }
    const double frames = double(s.frames) * repeats;
    double perFrameNs = 0;
    for (auto _ : state) {
        const double plain = FfmpegSeconds(
            {"ffmpeg", "-nostdin", "-v", "error", "-i", wav.string(), "-f", "null", "-"});
        const double measured = FfmpegSeconds({"ffmpeg", "-nostdin", "-v", "error", "-i",
                                               wav.string(), "-af", filter, "-f", "null", "-"});
        if (plain < 0 || measured < 0) {
            state.SkipWithError("ffmpeg did not run (scripts/install-deps --test installs it)");
            break;
        }
        perFrameNs = (measured - plain) / frames * 1e9;
    }
    std::filesystem::remove(wav);
    state.counters["ns_per_frame"] = perFrameNs;
}

void BM_FfmpegEbur128(benchmark::State& state) {
    Ffmpeg(state, "ebur128");
}
void BM_FfmpegEbur128TruePeak(benchmark::State& state) {
    Ffmpeg(state, "ebur128=peak=true");
}
BENCHMARK(BM_FfmpegEbur128)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegEbur128TruePeak)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
