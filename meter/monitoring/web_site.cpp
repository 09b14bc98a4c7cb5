// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/web_site.h"

#include "meter/monitoring/web_assets.h"

namespace tessaly::meter::net {

namespace {

// The pages load nothing but their own files, run no inline script, and may only open
// streams and read answers (of any meter: the wall talks to each directly).
constexpr std::string_view kPageHeaders =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
    "connect-src *; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'\r\n"
    "Referrer-Policy: no-referrer\r\n";

} // namespace

std::optional<HttpResponse> WebRoute(const HttpRequest& request, const WebSite& site,
                                     int meterNumber) {
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (request.path == "/meters") {
        if (!get) return ErrorResponse(405, "only GET and HEAD are allowed");
        HttpResponse r;
        r.contentType = "application/json";
        r.body = MetersJson(meterNumber, ReadHostMeters(site.runtimeFolder), site.peers);
        r.headOnly = request.method == "HEAD";
        return r;
    }
    for (const WebAsset& asset : WebAssets()) {
        if (asset.path != request.path) continue;
        if (!get) return ErrorResponse(405, "only GET and HEAD are allowed");
        HttpResponse r;
        r.contentType = asset.contentType;
        r.body = asset.body;
        r.headOnly = request.method == "HEAD";
        if (asset.contentType.starts_with("text/html")) r.extraHeaders = kPageHeaders;
        return r;
    }
    return std::nullopt;
}

} // namespace tessaly::meter::net
