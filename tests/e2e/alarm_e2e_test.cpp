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
    double at; // seconds since the source started
};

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
    // The script's clock starts with the sender, so the sender starts once the meter is up
    // (a loaded machine may take seconds for that), and the meter has 5 s to connect.
    ChildProcess meter(TESSALY_METER, {"--source", "alarm source"});
    ASSERT_TRUE(meter.WaitForOutput("HTTP status on", 20s)) << meter.Output();
    TestSource source("alarm source",
                      {"--video", "64x36", "--script",
                       "tone:-10:5,tone:18:3,tone:-10:3,tone:-30:4,silence:4,none:5"});
    const auto start = Clock::now();
    std::vector<Switch> log;
    while (Clock::now() - start < 28s) {
        auto lines = ReadLines(relayLog);
        double now = std::chrono::duration<double>(Clock::now() - start).count();
        for (size_t i = log.size(); i < lines.size(); ++i)
            log.push_back({lines[i], now});
        std::this_thread::sleep_for(20ms);
    }
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(5s), 0);
    ::unsetenv("TESSALY_RELAY_SIM");

    std::string all;
    for (const auto& s : log)
        all += s.line + " @" + std::to_string(s.at) + "\n";
    SCOPED_TRACE(all);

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

    // Timing from the source's start, with two ticks of slack (a tick's phase and a
    // loaded machine's start-up): the loud tone (5 s) reaches High on its first tick; back
    // at -6 dBu the alert level falls 4 dB a tick from +22, so OK comes on the third tick
    // after 8 s; the low tone (11 s) reaches the low zone on the second tick and LowAudio
    // six low-zone ticks later.
    auto within = [&](int index, double from, double to) {
        EXPECT_GE(log[size_t(index)].at, from) << log[size_t(index)].line;
        EXPECT_LE(log[size_t(index)].at, to) << log[size_t(index)].line;
    };
    const double tick = 0.28, slack = 2 * tick;
    within(high, 5.0, 5.0 + tick + slack);
    within(okAgain, 8.0 + 2 * tick, 8.0 + 3 * tick + slack);
    within(low, 11.0 + 7 * tick, 11.0 + 8 * tick + slack);
    std::remove(relayLog.c_str());
}

} // namespace
