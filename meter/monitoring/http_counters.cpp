// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/http_counters.h"

#include "meter/monitoring/prometheus_text.h"

namespace tessaly::meter::net {

// Keeps request counts in a table of path by answer code and renders them, with the connection
// counters, as Prometheus text. PathIndex and CodeIndex map any input to a valid slot, so
// arbitrary request paths can neither grow the table nor add label values. Counting and reading
// use relaxed atomics: each number is whole by itself, but a rendering is not one consistent
// moment across counters.
size_t HttpCounters::PathIndex(std::string_view path) {
    for (size_t i = 0; i + 1 < kPaths.size(); ++i)
        if (kPaths[i] == path) return i;
    return kPaths.size() - 1;
}

// The result may equal kCodes.size(); the table's rows have one extra column for it.
size_t HttpCounters::CodeIndex(int code) {
    for (size_t i = 0; i < kCodes.size(); ++i)
        if (kCodes[i] == code) return i;
    return kCodes.size();
}

void HttpCounters::CountRequest(std::string_view path, int code) {
    requests_[PathIndex(path)][CodeIndex(code)].fetch_add(1, std::memory_order_relaxed);
}

uint64_t HttpCounters::Requests(std::string_view path, int code) const {
    return requests_[PathIndex(path)][CodeIndex(code)].load(std::memory_order_relaxed);
}

std::string HttpMetricsText(const HttpCounters& c, int meter) {
    const std::string number = std::to_string(meter);
    ExpositionBuilder b;
    b.Family("tessaly_http_requests_total", "counter",
             "HTTP status requests answered, by path (known paths, else other) and code.");
    for (size_t p = 0; p < HttpCounters::kPaths.size(); ++p) {
        const std::string path(HttpCounters::kPaths[p]);
        for (size_t k = 0; k <= HttpCounters::kCodes.size(); ++k) {
            const bool known = k < HttpCounters::kCodes.size();
            const int code = known ? HttpCounters::kCodes[k] : 0;
            // -1 is not in kCodes, so CodeIndex sends it to the extra column and the "other" count
            // is read through the same public method.
            const uint64_t n = c.Requests(path, known ? code : -1);
            // Each known path's successes always, so that rates start from zero.
            const bool always = p + 1 < HttpCounters::kPaths.size() && code == 200;
            // Before any request this leaves four samples, a zero for code 200 on each path but
            // "other"; further series appear once they have a count.
            if (n == 0 && !always) continue;
            b.Sample({{"meter", number},
                      {"path", path},
                      {"code", known ? std::to_string(code) : "other"}},
                     static_cast<double>(n));
        }
    }
    b.Family("tessaly_http_connections_refused_total", "counter",
             "HTTP connections closed unserved: per_peer when one address held too many, "
             "limit when the server was full.");
    b.Sample({{"meter", number}, {"reason", "per_peer"}}, static_cast<double>(c.RefusedPerPeer()));
    b.Sample({{"meter", number}, {"reason", "limit"}}, static_cast<double>(c.RefusedFull()));
    b.Family("tessaly_http_connections_timed_out_total", "counter",
             "HTTP connections closed because the exchange did not end in time.");
    b.Sample({{"meter", number}}, static_cast<double>(c.TimedOut()));
    return b.Text();
}

} // namespace tessaly::meter::net
