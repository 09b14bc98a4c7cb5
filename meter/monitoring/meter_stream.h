// SPDX-License-Identifier: Apache-2.0
// What GET /stream sends its followers, as Server-Sent Events: "level" after every
// published tick (the alarm's code with the read-out, so a page can tell a live meter
// from a silent one), "state" (the /status object) when it changed or once a second, and
// "event" for each recorded event. Built once per publish for all followers. No sockets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "meter/monitoring/meter_snapshot.h"

namespace tessaly::meter::net {

// One event: "event: NAME\ndata: DATA\n\n". DATA is one line of JSON.
std::string SseFrame(std::string_view name, std::string_view data);

// {"code":4,"readout":"-12.3 dBu","peak_dbu":-12.3,"channels":"L -12.0  R -INF"}
std::string LevelJson(const MeterSnapshot& s);

class MeterStream {
public:
    static constexpr int64_t kStateRefreshMs = 1000;

    // What a new follower gets first: the reconnect delay, the state and the `recent`
    // events (oldest first). No level: the snapshot may be old (a meter whose thread
    // hangs publishes none), and a level is what tells a page that the meter is live,
    // so the first comes with the next publish.
    std::string Greeting(const MeterSnapshot& s, const EventPage& recent) const;
    // After a publish: the level, and the state before it when it changed or has not
    // been sent for kStateRefreshMs.
    std::string Next(const MeterSnapshot& s, int64_t steadyMs);
    // The events recorded since the last call (`page` from the feed).
    static std::string EventFrames(const EventPage& page);

private:
    std::string lastKey_;
    int64_t lastStateMs_ = INT64_MIN / 2;
};

} // namespace tessaly::meter::net
