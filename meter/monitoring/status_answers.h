// SPDX-License-Identifier: Apache-2.0
// The bodies of the read-only HTTP answers, built from a snapshot (no Qt, no sockets).
#pragma once

#include <cstdint>
#include <string>

#include "meter/monitoring/event_history.h"
#include "meter/monitoring/meter_snapshot.h"

namespace tessaly::meter::net {

// GET /status
std::string StatusJson(const MeterSnapshot& s);
// GET /events: {"first":F,"last":L,"events":[...]}, where `first` tells a reader that asks
// since a lower number that older records are gone.
std::string EventsJson(const EventPage& page);
// GET /metrics
std::string MetricsText(const MeterSnapshot& s);
// {"error":"..."}
std::string ErrorJson(int status, std::string_view message);

} // namespace tessaly::meter::net
