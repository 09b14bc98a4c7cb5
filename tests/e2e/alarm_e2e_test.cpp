// SPDX-License-Identifier: Apache-2.0
// A silence and level alarm as a user wires it: a scripted test source, the meter
// picking it, and the simulated relay board's log of every switch, with the time each
// line appeared.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_source.h"

using namespace std::chrono_literals;
using tessaly::test::ChildProcess;
using tessaly::test::TestSource;
using Clock = std::chrono::steady_clock;

namespace {

struct Switch {
    std::string line;
    int64_t dayMs; // when the line was seen, by the wall clock (UTC, ms into the day)
};

constexpr int64_t kDayMs = 24 * 3600 * 1000;

int64_t NowDayMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % kDayMs;
}

// "2026-06-12T03:13:21.000Z" as ms into its day.
int64_t DayMs(const std::string& iso) {
    if (iso.size() < 23) return -1;
    return ((std::stoll(iso.substr(11, 2)) * 60 + std::stoll(iso.substr(14, 2))) * 60 +
            std::stoll(iso.substr(17, 2))) *
               1000 +
           std::stoll(iso.substr(20, 3));
}

// The start of each script segment, from the tool's "segment: KIND TIME" lines.
std::vector<int64_t> SegmentStarts(const std::string& output) {
    std::vector<int64_t> starts;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("segment: ", 0) == 0)
            starts.push_back(DayMs(line.substr(line.rfind(' ') + 1)));
    return starts;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The first index at or after `from` where `want` starts; -1 if none.
int FindRun(const std::vector<Switch>& log, size_t from, const std::vector<std::string>& want) {
    for (size_t i = from; i + want.size() <= log.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < want.size() && match; ++k)
            match = log[i + k].line == want[k];
        if (match) return int(i);
    }
    return -1;
}

TEST(AlarmEndToEnd, RelaySwitchesFollowTheSourcesLevel) {
    std::string relayLog =
        ::testing::TempDir() + "tessaly-alarm-" + std::to_string(::getpid()) + ".log";
    std::remove(relayLog.c_str());
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    ::setenv("TESSALY_RELAY_SIM", relayLog.c_str(), 1);

    // OK (-6 dBu), loud (+22: it stays High even on the ticks where the alert level has
    // fallen by 4 dB), OK, low (-26), silence, then no audio frames at all.
    // The sender starts once the meter is up (a loaded machine may take seconds for that),
    // the meter has 5 s to connect, and times are measured from when the sender says each
    // segment began (a loaded machine may hold the sender back, which moves its schedule).
    ChildProcess meter(TESSALY_METER, {"--source", "alarm source"});
    ASSERT_TRUE(meter.WaitForOutput("HTTP status on", 20s)) << meter.Output();
    TestSource source("alarm source",
                      {"--video", "64x36", "--script",
                       "tone:-10:5,tone:18:3,tone:-10:3,tone:-30:4,silence:4,none:5",
                       "--print-segments"});
    const auto start = Clock::now();
    std::vector<Switch> log;
    while (Clock::now() - start < 28s) {
        auto lines = ReadLines(relayLog);
        const int64_t now = NowDayMs();
        for (size_t i = log.size(); i < lines.size(); ++i)
            log.push_back({lines[i], now});
        std::this_thread::sleep_for(20ms);
    }
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0);
    ::unsetenv("TESSALY_RELAY_SIM");

    const std::vector<int64_t> segments = SegmentStarts(source.Output());
    std::string all;
    for (const auto& s : log)
        all += s.line + " @" + std::to_string(s.dayMs) + "\n";
    SCOPED_TRACE(all + source.Output());
    ASSERT_GE(segments.size(), 4u);

    // Channel B (2) on for OK; High: B off, A (1) on; OK again: B on, A stays on.
    int ok = FindRun(log, 0, {"2 on"});
    ASSERT_GE(ok, 0);
    int high = FindRun(log, size_t(ok), {"2 off", "1 on"});
    ASSERT_GT(high, ok);
    int okAgain = FindRun(log, size_t(high), {"2 on"});
    ASSERT_GT(okAgain, high);
    EXPECT_EQ(okAgain, high + 2) << "nothing switched A off between High and OK";
    // Low: B off once the low countdown has run out.
    int low = FindRun(log, size_t(okAgain), {"2 off"});
    ASSERT_EQ(low, okAgain + 1);
    // Silence: NO AUDIO flashes, bright (A on) and dark (A off) in turn.
    int bright = FindRun(log, size_t(low), {"2 off", "1 on", "2 off", "1 off", "2 off", "1 on"});
    ASSERT_EQ(bright, low + 1);
    // No audio frames: the missing-frames flash switches A on (dark) and both off
    // (no source) in turn.
    int missing = FindRun(log, size_t(bright), {"1 on", "2 off", "1 off", "1 on"});
    EXPECT_GT(missing, bright);

    // Timing from the start of the segment that causes each change, with two ticks of
    // slack (a tick's phase and a loaded machine's delays): the loud tone reaches High on
    // its first tick; back at -6 dBu the alert level falls 4 dB a tick from +22, so OK
    // comes on the third tick; the low tone reaches the low zone on the second tick and
    // LowAudio six low-zone ticks later.
    const int64_t tickMs = 280, slackMs = 2 * tickMs;
    auto within = [&](int index, size_t segment, int64_t fromMs, int64_t toMs) {
        const int64_t after = (log[size_t(index)].dayMs - segments[segment] + kDayMs) % kDayMs;
        EXPECT_GE(after, fromMs) << log[size_t(index)].line;
        EXPECT_LE(after, toMs) << log[size_t(index)].line;
    };
    within(high, 1, 0, tickMs + slackMs);
    within(okAgain, 2, 2 * tickMs, 3 * tickMs + slackMs);
    within(low, 3, 7 * tickMs, 8 * tickMs + slackMs);
    std::remove(relayLog.c_str());
}

} // namespace
