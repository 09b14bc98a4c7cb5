// SPDX-License-Identifier: Apache-2.0
// The history table saved as CSV (RFC 4180: CRLF line ends, fields with commas, quotes or
// line breaks quoted, quotes doubled), in the order given.
#pragma once

#include <span>
#include <string>

#include "meter/monitoring/event_record.h"

namespace tessaly::meter::events {

// Header "number,time,event,details", then one row per record.
std::string EventsCsv(std::span<const EventRecord> records);
std::string CsvField(std::string_view text);

} // namespace tessaly::meter::events
