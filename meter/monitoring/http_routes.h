// SPDX-License-Identifier: Apache-2.0
// The answers of the HTTP status: GET (and HEAD) of /status, /events, /metrics,
// /loudness and /healthz; 404 for any other path, 405 for any other method, errors as JSON.
#pragma once

#include <string>

#include "meter/monitoring/http_counters.h"
#include "meter/monitoring/http_request.h"
#include "meter/monitoring/meter_snapshot.h"

namespace tessaly::meter::net {

inline constexpr size_t kDefaultEventsLimit = 100;
inline constexpr size_t kMaxEventsLimit = 10000;

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    bool headOnly = false;    // HEAD: headers with the body's length, no body
    std::string extraHeaders; // whole "Name: value\r\n" lines
};

// `counters` (when given) are added to /metrics; an /events answer stops adding events
// once its body reaches about `maxAnswer` bytes (a reader pages on with `since`).
HttpResponse Route(const HttpRequest& request, const MeterStatusSource& meter,
                   const HttpCounters* counters = nullptr, size_t maxAnswer = size_t(1) << 20);
HttpResponse ErrorResponse(int status, std::string_view message);
// Status line, headers (Connection: close; Allow on 405; every answer is read-only, so
// pages of other meters may read it: the wall talks to each meter directly) and body.
std::string SerializeResponse(const HttpResponse& response);

} // namespace tessaly::meter::net
