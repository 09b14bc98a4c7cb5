// SPDX-License-Identifier: Apache-2.0
// The live pages of the HTTP status: GET / (this meter), GET /wall (every meter of the
// host and the `wall` peers), their scripts and style under /web/, and GET /meters (the
// list the wall follows). The stream they follow (GET /stream) is the server's own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "meter/monitoring/http_allow.h"
#include "meter/monitoring/http_request.h"
#include "meter/monitoring/http_routes.h"
#include "meter/monitoring/wall_meters.h"

namespace tessaly::meter::net {

struct WebSite {
    HttpAllow allow;
    std::vector<WallPeer> peers;
    // Where the meters of this host leave their HTTP addresses; empty: this meter alone.
    std::string runtimeFolder;
    // Stream followers at once; a newer one replaces the oldest.
    int maxStreams = 32;
    // Bytes a follower may leave unread before it is dropped (it comes back by itself).
    size_t maxStreamBacklog = size_t(64) << 10;
    bool operator==(const WebSite&) const = default;
};

// The answer for a page, a page's file or /meters; null for any other path.
std::optional<HttpResponse> WebRoute(const HttpRequest& request, const WebSite& site,
                                     int meterNumber);

} // namespace tessaly::meter::net
