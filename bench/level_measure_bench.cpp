// SPDX-License-Identifier: Apache-2.0
// The per-frame level measurement beside a loop that only reads the same samples.
// Reported: ns per sample (sample = one float of one channel) and the ratio.

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/stereo_frame.h"
#include "meter/model/peak_meter.h"

namespace {

using tessaly::bench::StereoFrame;

void BM_Measure(benchmark::State& state) {
    StereoFrame f(int(state.range(0)));
    tessaly::meter::PeakMeter meter;
    for (auto _ : state) {
        auto peaks = meter.Process(f.frame, true);
        benchmark::DoNotOptimize(peaks);
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * double(f.data.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Reads every sample once (their bits OR-ed together, which needs no float rules).
void BM_PlainRead(benchmark::State& state) {
    StereoFrame f(int(state.range(0)));
    for (auto _ : state) {
        uint32_t acc = 0;
        for (float s : f.data) {
            uint32_t bits;
            std::memcpy(&bits, &s, 4);
            acc |= bits;
        }
        benchmark::DoNotOptimize(acc);
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * double(f.data.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Measure)->Arg(1920)->Arg(4096)->Arg(1601)->Arg(37);
BENCHMARK(BM_PlainRead)->Arg(1920)->Arg(4096)->Arg(1601)->Arg(37);

} // namespace

BENCHMARK_MAIN();
