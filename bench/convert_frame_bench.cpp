// SPDX-License-Identifier: Apache-2.0
// The video box's frame conversion beside a plain memcpy of the same source frame.
// Reported: ns per output pixel (the picture the box paints from); for the copy, the frame's
// time spread over the same output pixels, so the two figures compare directly.

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <vector>

#include "draw/picture_scale.h"
#include "draw/vid_box.h"
#include "platform/ndi/ndi_runtime.h"

namespace {

struct SourceFrame {
    SourceFrame(std::uint32_t fourcc_, int width_, int height_)
        : fourcc(fourcc_), width(width_), height(height_) {
        const bool yuv = fourcc == kNdiFourCC_UYVY;
        stride = yuv ? width * 2 : width * 4;
        bytes.resize(std::size_t(stride) * std::size_t(height));
        std::uint32_t x = 1;
        for (auto& b : bytes) {
            x = x * 1664525u + 1013904223u;
            b = std::uint8_t(x >> 24);
        }
        const int step = width > tessaly::meter::VidBox::kHalfSizeAbove ? 2 : 1;
        outputPixels = double(width / step) * double(height / step);
    }
    std::uint32_t fourcc;
    int width, height, stride = 0;
    std::vector<std::uint8_t> bytes;
    double outputPixels = 0;
};

const SourceFrame& FrameFor(int which) {
    static const SourceFrame frames[] = {
        {kNdiFourCC_UYVY, 1920, 1080},
        {kNdiFourCC_UYVY, 640, 360},
        {kNdiFourCC_BGRA, 1920, 1080},
    };
    return frames[which];
}

void Label(benchmark::State& state, const SourceFrame& f) {
    state.SetLabel(std::string(f.fourcc == kNdiFourCC_UYVY ? "UYVY " : "BGRA ") +
                   std::to_string(f.width) + "x" + std::to_string(f.height));
    state.counters["ns_per_output_pixel"] =
        benchmark::Counter(double(state.iterations()) * f.outputPixels,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ConvertFrame(benchmark::State& state) {
    const SourceFrame& f = FrameFor(int(state.range(0)));
    tessaly::meter::VidBox box;
    box.Initialise(120);
    for (auto _ : state) {
        int bits =
            box.ConvertFrame(f.bytes.data(), f.width, f.height, f.stride, f.fourcc, 16.0f / 9.0f);
        benchmark::DoNotOptimize(bits);
        benchmark::ClobberMemory();
    }
    Label(state, f);
}

void BM_MemcpySource(benchmark::State& state) {
    const SourceFrame& f = FrameFor(int(state.range(0)));
    std::vector<std::uint8_t> target(f.bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), f.bytes.data(), f.bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    Label(state, f);
}

BENCHMARK(BM_ConvertFrame)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_MemcpySource)->Arg(0)->Arg(1)->Arg(2);

// Painting the box: what a lowest-bandwidth 1080p picture (480 x 270, 24 bits) becomes
// in the 213 x 111 box, averaged. Reported per source pixel.
void BM_ReduceForTheBox(benchmark::State& state) {
    const int sw = 480, sh = 270, tw = 213, th = 111;
    std::vector<std::uint8_t> source(size_t(sw) * sh * 3);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = std::uint8_t(i * 7);
    std::vector<std::uint32_t> target(size_t(tw) * th);
    tessaly::meter::AreaAverager averager;
    for (auto _ : state) {
        averager.Reduce(source.data(), sw, sh, sw * 3, 3, target.data(), tw, th, tw * 4);
        benchmark::DoNotOptimize(target.data());
    }
    state.counters["ns_per_source_pixel"] =
        benchmark::Counter(double(state.iterations()) * sw * sh,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReduceForTheBox);

} // namespace

BENCHMARK_MAIN();
