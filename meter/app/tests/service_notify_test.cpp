// SPDX-License-Identifier: Apache-2.0
#include "meter/app/service_notify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::meter {
namespace {

struct Recorder {
    std::vector<std::string> sent;
    ServiceNotifier::Sender Sender() {
        return [this](const std::string& state) { sent.push_back(state); };
    }
};

TEST(ServiceNotifier, ReadyAndStoppingAreSentOnceAndInOrder) {
    Recorder r;
    ServiceNotifier n(r.Sender(), 0);
    n.Ready();
    n.Ready();
    n.LevelTick(1000, false, 0); // no watchdog asked for: nothing
    n.Stopping();
    n.Stopping();
    n.Ready(); // a stopping meter never claims to be ready
    EXPECT_EQ(r.sent, (std::vector<std::string>{"READY=1", "STOPPING=1"}));
}

TEST(ServiceNotifier, FeedsTheWatchdogOnlyWhileTheCaptureLoopTurns) {
    // Interval 10 s: fed at most every 2.5 s.
    struct Tick {
        int64_t now;
        bool connected;
        int64_t beat;
        bool fed;
    };
    const Tick ticks[] = {
        {0, false, 0, true},        // no source: the tick alone counts
        {280, false, 0, false},     // too soon after the last
        {2500, false, 0, true},     // a quarter of the interval later
        {5000, true, 4900, true},   // connected, the loop turned 100 ms ago
        {7500, true, 5600, true},   // 1900 ms since its turn: not yet stuck
        {10000, true, 8000, false}, // 2000 ms without a turn: stuck, starved
        {12000, true, 9000, false}, // still stuck
        {12280, true, 12200, true}, // turning again: fed at once
        {12560, false, 0, false},   // disconnected, but too soon
    };
    Recorder r;
    ServiceNotifier n(r.Sender(), 10000);
    for (const Tick& t : ticks) {
        const size_t before = r.sent.size();
        n.LevelTick(t.now, t.connected, t.beat);
        EXPECT_EQ(r.sent.size() - before, t.fed ? 1u : 0u) << "at " << t.now;
        if (t.fed) {
            EXPECT_EQ(r.sent.back(), "WATCHDOG=1");
        }
    }
    // Once stopping, the watchdog is fed no more.
    n.Stopping();
    n.LevelTick(60000, false, 0);
    EXPECT_EQ(r.sent.back(), "STOPPING=1");
}

} // namespace
} // namespace tessaly::meter
