// SPDX-License-Identifier: Apache-2.0
// The per-frame output work of the capture thread: both output blocks of a 1920-sample
// stereo frame, alone and queued to two devices that hand buffers back at once.
// Reported: ns per sample (one float of one channel in).

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

#include "bench/stereo_frame.h"
#include "meter/model/peak_meter.h"
#include "meter/outputs/sound_outputs.h"
#include "meter/outputs/tests/fake_output_device.h"

namespace {

using namespace tessaly::meter;

using tessaly::bench::StereoFrame;

void PerSample(benchmark::State& state, const StereoFrame& f) {
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * double(f.data.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// range(0): 0 programme on Main and silence on Aux; 1 programme on Main, tone on Aux;
// 2 tone on both.
void BM_BuildOutputBlocks(benchmark::State& state) {
    StereoFrame f(1920);
    const ToneTable table = BuildToneTable();
    MixInput in{kVolumeFull, kEbuReferenceGain, true, state.range(0) > 0, state.range(0) == 2};
    OutputBlocks out;
    for (auto _ : state) {
        BuildOutputBlocks(f.frame, table, in, out);
        benchmark::DoNotOptimize(out.main.data());
        benchmark::DoNotOptimize(out.aux.data());
    }
    PerSample(state, f);
}
BENCHMARK(BM_BuildOutputBlocks)->Arg(0)->Arg(1)->Arg(2);

// Everything ProcessAudioFrame does for the outputs: both blocks, queued to Main and Aux.
void BM_ProcessFrameToTwoDevices(benchmark::State& state) {
    StereoFrame f(1920);
    testing::FakeDeviceLog log;
    log.keepBytes = false;
    SoundOutputs outputs([](const std::string&) {}, testing::FakeOpener(log));
    outputs.Start();
    outputs.SelectOutputDevice(Output::Aux, kDeviceDefault);
    outputs.m_monitorVolume = kVolumeFull;
    std::atomic<int> step{0};
    for (auto _ : state) {
        outputs.ProcessFrame(f.frame, kEbuReferenceGain, true, step);
    }
    PerSample(state, f);
}
BENCHMARK(BM_ProcessFrameToTwoDevices);

} // namespace

BENCHMARK_MAIN();
