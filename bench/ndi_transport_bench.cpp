// SPDX-License-Identifier: Apache-2.0
// What receiving a source costs: 1080p UYVY pictures from a tessaly-ndi sender in another
// process, received over loopback, beside a plain copy of the same pictures.
//
// Each measured case runs for a fixed window and reports frames per second, the
// receiving process's CPU time per frame, and its CPU load in percent of one core.

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/ndi/ndi_runtime.h"
#include "tests/support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
// UYVY carries two pixels in four bytes, so a row takes 1920 * 2 = 3840 bytes and the whole
// picture 4,147,200.
constexpr size_t kFrameBytes = size_t(1920) * 1080 * 2;

// The process clock adds up the CPU time of all this process's threads, library threads included.
// The sender is a separate process, so its work stays out of the figure.
double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void PrivateRuntime() {
    // The static's initialiser runs once per process, so later cases reuse the same folder and the
    // initialised library. Receive calls this before it starts the sender or creates a finder, so
    // the variables are already set by then.
    static bool done = [] {
        char folder[] = "/tmp/tessaly-bench-XXXXXX";
        // mkdtemp writes the chosen name over the X's, hence a writable array rather than a
        // literal. If it fails, XDG_RUNTIME_DIR keeps its former value.
        if (::mkdtemp(folder)) ::setenv("XDG_RUNTIME_DIR", folder, 1);
        ::setenv("TESSALY_NDI_CONFIG", "/dev/null", 1);
        return NDIlib_initialize();
    }();
    (void)done;
}

void BM_CopyFrame1080p(benchmark::State& state) {
    // Constructing the vectors writes to both buffers, which keeps first-touch page faults out of
    // the timed loop.
    std::vector<uint8_t> src(kFrameBytes, 0x80), dst(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kFrameBytes);
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
    // The rate is iterations over elapsed seconds, and inverting it gives time per copy: 1000
    // copies in 0.5 s yield 0.0005 s.
    state.counters["ns_per_frame"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Receives from a sender process for `seconds`, taking every frame as the meter does
// (capture, look at it, free it).
void Receive(benchmark::State& state, const std::vector<std::string>& sendArgs,
             NdiBandwidth bandwidth, double seconds) {
    PrivateRuntime();
    std::vector<std::string> args = {"send", "--name", "bench"};
    args.insert(args.end(), sendArgs.begin(), sendArgs.end());
    tessaly::test::ChildProcess sender(TESSALY_NDI_TOOL, args);
    if (!sender.Started()) {
        state.SkipWithError("cannot start tessaly-ndi");
        return;
    }
    NdiFindSettings fs;
    NdiFinder* finder = NDIlib_find_create_v2(&fs);
    std::string name, address;
    // At most 100 polls 50 ms apart, so the search gives up after about five seconds.
    for (int i = 0; i < 100 && name.empty(); ++i) {
        uint32_t n = 0;
        const NdiSource* s = NDIlib_find_get_current_sources(finder, &n);
        if (n) {
            // Copied into strings because they are still needed after the finder is destroyed.
            name = s[0].name;
            address = s[0].address;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Destroyed before the name is checked, so the failure return below has no finder left to
    // release.
    NDIlib_find_destroy(finder);
    if (name.empty()) {
        state.SkipWithError("the sender did not appear");
        return;
    }
    NdiRecvSettings rs;
    // The settings hold bare pointers into name and address, so both strings must outlive the
    // create call.
    rs.source.name = name.c_str();
    rs.source.address = address.c_str();
    rs.bandwidth = bandwidth;
    NdiReceiver* receiver = NDIlib_recv_create_v3(&rs);

    // Let the connection settle before measuring.
    auto warm = Clock::now() + std::chrono::milliseconds(500);
    // Frames arriving in this half second are taken and freed but not counted, so start-up does
    // not dilute the rates.
    while (Clock::now() < warm) {
        NdiVideoFrame v;
        NdiAudioFrame a;
        auto t = NDIlib_recv_capture_v2(receiver, &v, &a, nullptr, 50);
        if (t == kNdiFrameVideo) NDIlib_recv_free_video_v2(receiver, &v);
        if (t == kNdiFrameAudio) NDIlib_recv_free_audio_v2(receiver, &a);
    }

    int64_t frames = 0, audio = 0, width = 0;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        double cpu0 = ProcessCpuSeconds();
        auto start = Clock::now();
        auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds));
        while (Clock::now() < end) {
            NdiVideoFrame v;
            NdiAudioFrame a;
            // The 100 ms timeout lets the loop check the clock when nothing arrives. A wait begun
            // just before the end can overrun the window, so the elapsed time is measured below
            // rather than taken from `seconds`.
            switch (NDIlib_recv_capture_v2(receiver, &v, &a, nullptr, 100)) {
            case kNdiFrameVideo:
                // Reads just the first byte, so the cost is that of receiving and not of
                // processing pixels. It has to come before the free.
                benchmark::DoNotOptimize(v.data[0]);
                width = v.width;
                ++frames;
                NDIlib_recv_free_video_v2(receiver, &v);
                break;
            case kNdiFrameAudio:
                benchmark::DoNotOptimize(a.data[0]);
                ++audio;
                NDIlib_recv_free_audio_v2(receiver, &a);
                break;
            default:
                break;
            }
        }
        cpu += ProcessCpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(Clock::now() - start).count();
    }
    NDIlib_recv_destroy(receiver);
    sender.Signal(SIGTERM);
    sender.Wait(std::chrono::seconds(5));

    state.counters["width"] = double(width);
    state.counters["video_fps"] = double(frames) / wall;
    state.counters["audio_fps"] = double(audio) / wall;
    // Audio handling is included in the CPU time, though only pictures are divided by: 0.5 s over
    // 500 pictures is 1000 us each. Without pictures the result is 0, not a division by zero.
    state.counters["cpu_us_per_frame"] = frames ? cpu / double(frames) * 1e6 : 0;
    state.counters["cpu_pct_of_core"] = cpu / wall * 100.0;
}

// The meter's case: a 1080p50 UYVY programme with stereo audio, at real-time pace.
void BM_Receive1080p50(benchmark::State& state) {
    Receive(state, {"--video", "1920x1080", "--fps", "50/1", "--audio", "tone:-20"},
            kNdiBandwidthHighest, 10.0);
}

void BM_Receive1080p50Lowest(benchmark::State& state) {
    Receive(state, {"--video", "1920x1080", "--fps", "50/1", "--audio", "tone:-20"},
            kNdiBandwidthLowest, 10.0);
}

// As fast as the sender can go: the transport's capacity.
void BM_Receive1080pFlatOut(benchmark::State& state) {
    // 1000 pictures a second would be about 4.1 GB/s uncompressed, so video_fps shows the rate
    // reached, not the one asked for. Without audio, pictures alone are measured.
    Receive(state, {"--video", "1920x1080", "--fps", "1000/1", "--audio", "none"},
            kNdiBandwidthHighest, 5.0);
}

void BM_Receive1080pFlatOutLowest(benchmark::State& state) {
    Receive(state, {"--video", "1920x1080", "--fps", "1000/1", "--audio", "none"},
            kNdiBandwidthLowest, 5.0);
}

BENCHMARK(BM_CopyFrame1080p);
// One iteration, because Receive times its own window and the library would otherwise choose the
// number of repeats. Real time is reported since the thread spends much of the window waiting.
BENCHMARK(BM_Receive1080p50)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Receive1080p50Lowest)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Receive1080pFlatOut)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Receive1080pFlatOutLowest)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
