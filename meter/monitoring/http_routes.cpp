// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/http_routes.h"

#include <charconv>

#include "meter/loudness/compliance_log.h"
#include "meter/monitoring/event_recorder.h"
#include "meter/monitoring/json_writer.h"
#include "meter/monitoring/process_metrics.h"
#include "meter/monitoring/prometheus_text.h"
#include "meter/monitoring/status_answers.h"

namespace tessaly::meter::net {

namespace {

// Chooses the answer for a parsed request and turns it into the bytes to send. Route checks the
// path, then the method, then the parameters, and fills the body from the meter's status source;
// SerializeResponse adds the status line and headers. The two meet only in HttpResponse, so
// ErrorResponse can also serve failures found before routing.
constexpr std::string_view kJson = "application/json";

// The codes listed are the same ten as HttpCounters::kCodes. A new status needs adding in both
// places, or it is sent as "Error" and counted as "other".
std::string_view Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    }
    return "Error";
}

// A missing parameter takes the fallback, but one that is present and empty is an error. Signs,
// trailing text and overflow fail as well; `out` is meaningful only when true is returned.
bool ParseCount(const std::string* text, uint64_t fallback, uint64_t& out) {
    if (!text) {
        out = fallback;
        return true;
    }
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), out);
    return !text->empty() && ec == std::errc() && end == text->data() + text->size();
}

std::string HealthFailingJson(const std::string& reason) {
    return JsonWriter().Str("status", "failing").Str("reason", reason).Finish();
}

} // namespace

HttpResponse ErrorResponse(int status, std::string_view message) {
    HttpResponse r;
    r.status = status;
    r.contentType = kJson;
    r.body = ErrorJson(status, message);
    return r;
}

HttpResponse Route(const HttpRequest& request, const MeterStatusSource& meter,
                   const HttpCounters* counters, size_t maxAnswer) {
    const std::string& p = request.path;
    bool known =
        p == "/status" || p == "/events" || p == "/metrics" || p == "/healthz" || p == "/loudness";
    // Unknown paths are answered before the method is looked at, so a POST to one gets 404, not
    // 405.
    if (!known) return ErrorResponse(404, "no such resource");
    if (request.method != "GET" && request.method != "HEAD") {
        return ErrorResponse(405, "only GET and HEAD are allowed");
    }
    HttpResponse response;
    response.headOnly = request.method == "HEAD";
    if (p == "/status") {
        response.contentType = kJson;
        response.body = StatusJson(meter.LatestSnapshot());
    } else if (p == "/events") {
        uint64_t since = 0, limit = 0;
        if (!ParseCount(request.Query("since"), 0, since)) {
            return ErrorResponse(400, "since must be an event number");
        }
        // The range tests rely on ParseCount having succeeded, which the order of the ||
        // guarantees. "limit=0" is refused here, not read as unlimited.
        if (!ParseCount(request.Query("limit"), kDefaultEventsLimit, limit) || limit < 1 ||
            limit > kMaxEventsLimit) {
            return ErrorResponse(400, "limit must be a number from 1 to 10000");
        }
        response.contentType = kJson;
        response.body = EventsJson(meter.Events(since, static_cast<size_t>(limit), maxAnswer));
    } else if (p == "/loudness") {
        // The compliance log: only two well-formed UTC times are taken from the request,
        // and file names are made from the dates they give.
        std::string error;
        const auto query = loudness::ParseComplianceQuery(
            request.Query("from"), request.Query("to"), events::NowUtcMs(), error);
        if (!query) return ErrorResponse(400, error);
        response.contentType = kJson;
        response.body = meter.LoudnessLogJson(query->fromMs, query->toMs);
    } else if (p == "/metrics") {
        response.contentType = kPrometheusContentType;
        // One snapshot serves both the meter's metrics and the label of the HTTP counters, so the
        // meter number agrees throughout the answer.
        const MeterSnapshot snapshot = meter.LatestSnapshot();
        response.body = MetricsText(snapshot) + ProcessMetricsText(ReadProcessStats());
        if (counters) response.body += HttpMetricsText(*counters, snapshot.meter);
    } else {
        // Only /healthz is left at this point. A path added to `known` without its own branch
        // would be answered as a health check.
        const Health health = meter.CheckHealth();
        // The status code carries the verdict too, so a probe can tell a failing meter by the 503
        // without reading the JSON.
        response.status = health.ok ? 200 : 503;
        response.contentType = kJson;
        response.body = health.ok ? R"({"status":"ok"})" : HealthFailingJson(health.reason);
    }
    response.headOnly = request.method == "HEAD";
    return response;
}

std::string SerializeResponse(const HttpResponse& r) {
    // Content-Length is the size of the stored body even when headOnly leaves it out below, so a
    // HEAD answer tells the length a GET would have.
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(Reason(r.status)) +
                      "\r\nContent-Type: " + r.contentType +
                      "\r\nContent-Length: " + std::to_string(r.body.size()) +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n"
                      "Access-Control-Allow-Origin: *\r\nX-Content-Type-Options: nosniff\r\n";
    if (r.status == 405) out += "Allow: GET, HEAD\r\n";
    // extraHeaders goes in as it is, so each header in it must end with its own CRLF; the next
    // line adds only the blank line that closes the head.
    out += r.extraHeaders;
    out += "\r\n";
    if (!r.headOnly) out += r.body;
    return out;
}

} // namespace tessaly::meter::net
