// SPDX-License-Identifier: Apache-2.0
// The whole meter watching a UYVY source with stereo sound: the meter processes' CPU time
// over a stretch once they are connected (a meter asks for the lowest bandwidth, so it
// receives pictures of at most 640 pixels a row). Silent sound device. The window
// version runs offscreen; the headless ones have no window at all and convert no
// picture. Reported: the meters' CPU load in percent of one core, the senders' own not
// counted; headless figures are the median of three runs. TESSALY_BENCH_METER names
// another meter program to measure the same way (a build with a piece left out, say).

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/ndi/tests/test_environment.h"
#include "tests/support/child_process.h"

namespace {

const char* MeterProgram() {
    const char* other = std::getenv("TESSALY_BENCH_METER");
    return other && *other ? other : TESSALY_METER;
}

// User plus system CPU seconds of a process, from /proc.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

void BM_MeterWatching1080p50(benchmark::State& state) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    for (auto _ : state) {
        tessaly::test::ChildProcess source(TESSALY_NDI_TOOL,
                                           {"send", "--name", "cpu bench", "--video", "1920x1080",
                                            "--fps", "50/1", "--audio", "tone:-20:1000"});
        tessaly::test::ChildProcess meter(MeterProgram(), {"--source", "cpu bench"});
        std::this_thread::sleep_for(std::chrono::seconds(8)); // start-up, probe, connection
        const double before = CpuSeconds(meter.Pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(30));
        const double cpu = CpuSeconds(meter.Pid()) - before;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_pct_of_core"] = cpu / wall * 100.0;
    }
}
BENCHMARK(BM_MeterWatching1080p50)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// count headless meters, each watching its own source of the given size at 50 frames a
// second: their CPU together over 20 seconds.
void HeadlessMeters(benchmark::State& state, int count, const char* size) {
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    ::unsetenv("QT_QPA_PLATFORM");
    for (auto _ : state) {
        std::vector<std::unique_ptr<tessaly::test::ChildProcess>> sources, meters;
        for (int i = 0; i < count; ++i) {
            const std::string name = "headless bench " + std::to_string(i + 1);
            sources.push_back(std::make_unique<tessaly::test::ChildProcess>(
                TESSALY_NDI_TOOL,
                std::vector<std::string>{"send", "--name", name, "--video", size, "--fps", "50/1",
                                         "--audio", "tone:-20:1000"}));
            meters.push_back(std::make_unique<tessaly::test::ChildProcess>(
                MeterProgram(),
                std::vector<std::string>{"--headless", "--no-save", "--source", name}));
        }
        std::this_thread::sleep_for(std::chrono::seconds(10)); // start-up, probe, connection
        double before = 0;
        for (auto& m : meters)
            before += CpuSeconds(m->Pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(20));
        double after = 0;
        for (auto& m : meters)
            after += CpuSeconds(m->Pid());
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_pct_of_core"] = (after - before) / wall * 100.0;
    }
}

void BM_HeadlessMeter1080p50(benchmark::State& state) {
    HeadlessMeters(state, 1, "1920x1080");
}
BENCHMARK(BM_HeadlessMeter1080p50)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_EightHeadlessMeters720p50(benchmark::State& state) {
    HeadlessMeters(state, 8, "1280x720");
}
BENCHMARK(BM_EightHeadlessMeters720p50)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    tessaly::ndi::test::UsePrivateRuntimeFolder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
