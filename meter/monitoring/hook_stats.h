// SPDX-License-Identifier: Apache-2.0
// What the alert hooks have done, per webhook address and per hook program: the counters
// the metrics export. Plain values, copied out on the meter's thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::meter::net {

// Seconds in cumulative buckets, as a Prometheus histogram counts them.
struct SecondsHistogram {
    static constexpr std::array<double, 9> kBounds = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
    std::array<uint64_t, kBounds.size()> below{}; // observations <= kBounds[i]
    uint64_t count = 0;
    double sum = 0;

    void Add(double seconds) {
        for (size_t i = 0; i < kBounds.size(); ++i)
            below[i] += seconds <= kBounds[i] ? 1 : 0;
        ++count;
        sum += seconds;
    }
};

struct WebhookStats {
    int index = 0;       // 1-based, in the order of the configuration
    std::string address; // WebhookOrigin: no user, password, path or query
    uint64_t delivered = 0;
    uint64_t failed = 0; // tries without a 2xx answer
    uint64_t givenUp = 0;
    uint64_t dropped = 0;             // pushed out of a full queue
    size_t queued = 0;                // waiting or on their way
    SecondsHistogram deliverySeconds; // from the event to its 2xx answer
};

struct ExecHookStats {
    int index = 0;       // 1-based, in the order of the configuration
    std::string program; // the program's file name, without its folder
    uint64_t started = 0;
    uint64_t failedToStart = 0;
    uint64_t exitedNonZero = 0; // or ended by a signal, timeouts not counted
    uint64_t killed = 0;        // stopped after running too long
    uint64_t dropped = 0;       // pushed out of a full queue
    size_t queued = 0;          // waiting to run
    bool running = false;
};

struct HookStats {
    std::vector<WebhookStats> webhooks;
    std::vector<ExecHookStats> execs;
};

} // namespace tessaly::meter::net
