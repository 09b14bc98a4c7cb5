// SPDX-License-Identifier: Apache-2.0
// What the HTTP status counts of its own work, for its /metrics: requests by path and
// answer code, connections refused (one peer address holding too many, or the server
// full) and connections ended at their deadline. Written by the server's thread, read
// by whichever thread builds the metrics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly::meter::net {

class HttpCounters {
public:
    // The label values: the known paths, then "other" for anything else.
    static constexpr std::array<std::string_view, 5> kPaths = {"/status", "/events", "/metrics",
                                                               "/healthz", "other"};
    static constexpr std::array<int, 10> kCodes = {200, 400, 404, 405, 408,
                                                   413, 431, 501, 503, 505};

    void CountRequest(std::string_view path, int code);
    void CountRefusedPerPeer() { refusedPerPeer_.fetch_add(1, std::memory_order_relaxed); }
    void CountRefusedFull() { refusedFull_.fetch_add(1, std::memory_order_relaxed); }
    void CountTimedOut() { timedOut_.fetch_add(1, std::memory_order_relaxed); }

    uint64_t Requests(std::string_view path, int code) const;
    uint64_t RefusedPerPeer() const { return refusedPerPeer_.load(std::memory_order_relaxed); }
    uint64_t RefusedFull() const { return refusedFull_.load(std::memory_order_relaxed); }
    uint64_t TimedOut() const { return timedOut_.load(std::memory_order_relaxed); }

private:
    static size_t PathIndex(std::string_view path);
    static size_t CodeIndex(int code); // kCodes.size() for any other code

    std::array<std::array<std::atomic<uint64_t>, kCodes.size() + 1>, kPaths.size()> requests_{};
    std::atomic<uint64_t> refusedPerPeer_{0};
    std::atomic<uint64_t> refusedFull_{0};
    std::atomic<uint64_t> timedOut_{0};
};

// The counters' families in the Prometheus text format, labelled with the meter number.
std::string HttpMetricsText(const HttpCounters& counters, int meter);

} // namespace tessaly::meter::net
