// The picture checks' cost per received frame (luma thumbnail, still and black runs) on the
// picture a meter receives from a 1080p50 source at the lowest bandwidth (480 x 270 UYVY),
// beside the work the meter already does on that frame for its video box. Reported as the
// share of one core at 50 frames a second.

#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

#include "draw/vid_box.h"
#include "meter/video/video_health.h"
#include "platform/ndi/ndi_runtime.h"

namespace {

constexpr int kWidth = 480, kHeight = 270, kStride = kWidth * 2;

// Two different noisy pictures: the still run restarts at every frame (its dearer path).
const std::vector<std::uint8_t>& Picture(int which) {
    static const std::vector<std::vector<std::uint8_t>> made = [] {
        std::vector<std::vector<std::uint8_t>> p(2);
        std::uint32_t x = 1;
        for (auto& bytes : p) {
            bytes.resize(std::size_t(kStride) * kHeight);
            for (auto& b : bytes) {
                x = x * 1664525u + 1013904223u;
                b = std::uint8_t(x >> 24);
            }
        }
        return p;
    }();
    return made[std::size_t(which)];
}

// Seconds per frame times 50 frames a second times 100: percent of one core.
void ShareOfCore(benchmark::State& state) {
    state.counters["core_percent_at_50fps"] =
        benchmark::Counter(double(state.iterations()) / 5000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VideoHealthPerFrame(benchmark::State& state) {
    tessaly::meter::VideoHealth health;
    std::int64_t t = 0;
    int which = 0;
    for (auto _ : state) {
        health.OnVideoFrame(Picture(which).data(), kWidth, kHeight, kStride, kNdiFourCC_UYVY, 50, 1,
                            t);
        which ^= 1;
        t += 20;
    }
    ShareOfCore(state);
}
BENCHMARK(BM_VideoHealthPerFrame);

// The video box's conversion of the same frame: the meter's own work per picture.
void BM_MeterConvertFramePerFrame(benchmark::State& state) {
    tessaly::meter::VidBox box;
    box.Initialise(120);
    int which = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(box.ConvertFrame(Picture(which).data(), kWidth, kHeight, kStride,
                                                  kNdiFourCC_UYVY, 16.0f / 9.0f));
        which ^= 1;
    }
    ShareOfCore(state);
}
BENCHMARK(BM_MeterConvertFramePerFrame);

} // namespace

BENCHMARK_MAIN();
