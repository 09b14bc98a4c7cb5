// SPDX-License-Identifier: Apache-2.0
#include "meter/loudness/loudness_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "meter/loudness/tests/test_signals.h"

namespace tessaly::meter::loudness {
namespace {

namespace fs = std::filesystem;

// Runs a LoudnessMonitor through three minutes of made-up time and checks what reaches its CSV
// file. Feed puts a tone straight into the monitor's meter, Tick then reads it at a given time,
// and the first tick of a new minute hands over the row of the finished one. Feed must come before
// Tick, as Tick brings no audio. Flush writes the unfinished minute.
void Feed(LoudnessMeter& meter, double dbfs, double seconds) {
    const auto signal = testing::StereoSteps({{dbfs, seconds}});
    const int n = int(signal[0].size());
    std::vector<float> planar(signal[0]);
    planar.insert(planar.end(), signal[1].begin(), signal[1].end());
    meter.Process(planar.data(), 2, n, n * 4, 48000);
}

std::vector<std::string> Lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(LoudnessMonitorMinutes, OneLineAMinuteOnlyWhenMeasuredTheRestAtExit) {
    const fs::path folder = fs::temp_directory_path() / ("monitor_" + std::to_string(getpid()));
    fs::remove_all(folder);
    const int64_t t0 = ParseUtcTime("2026-03-04T05:06:00Z").value();
    {
        LoudnessMonitor monitor;
        LoudnessRules rules;
        rules.high = -20;
        rules.forMs = 1000;
        monitor.SetRules(0b11, rules);
        monitor.StartLog(folder, 2);
        // Minute 1: loud audio, measured; the alarm sets within it.
        Feed(monitor.Measure(), -10, 4);
        // The ticks span 4 x 280 = 1120 ms, longer than forMs, so the alarm has time to set; four
        // ticks would span only 840.
        for (int i = 0; i < 5; ++i)
            monitor.Tick(t0 + 1000 + i * 280, true, true);
        // Minute 2: nothing captured (no line); what the source left is not shown.
        const LoudnessTick idle = monitor.Tick(t0 + 61'000, false, false);
        ASSERT_TRUE(idle.row);
        EXPECT_NEAR(*idle.row->shortTermMax, -10.0, 0.1);
        EXPECT_EQ(idle.row->alarms, "loudness_high");
        EXPECT_EQ(idle.values.shortTerm, -INFINITY);
        EXPECT_EQ(idle.changes.size(), 1u) << "the alarm clears with the source";
        EXPECT_FALSE(monitor.Tick(t0 + 121'000, true, true).row) << "minute 2 had no measurement";
        // Minute 3: measured, then the meter ends before the minute does.
        Feed(monitor.Measure(), -30, 1);
        monitor.Tick(t0 + 122'000, true, true);
        // 05:08 has not ended, so no tick has handed its row over; Flush must write it, and a
        // second call has nothing left.
        EXPECT_EQ(monitor.Flush(), "");
        EXPECT_EQ(monitor.Flush(), "") << "nothing twice";
    }
    const auto lines = Lines(folder / "loudness-2-2026-03-04.csv");
    // Header, 05:06 and 05:08: the minute without a source leaves no line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].starts_with("2026-03-04T05:06:00Z,-10.0,-10.0,-10.0,-10.0,loudness_high"))
        << lines[1];
    EXPECT_TRUE(lines[2].starts_with("2026-03-04T05:08:00Z,")) << lines[2];
    fs::remove_all(folder);
}

} // namespace
} // namespace tessaly::meter::loudness
