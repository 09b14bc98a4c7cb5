// SPDX-License-Identifier: Apache-2.0
// The JSON form of an event: one object on one line, as the log file, /events and the
// webhooks carry it: {"number":N,"time":"...Z","kind":"...","run":"...","meter":M,
// "host":"...","details":{...}} (run, meter and host when the record's run is known).
#pragma once

#include <string>

#include "meter/monitoring/event_record.h"

namespace tessaly::meter::events {

void AppendEventJson(std::string& out, const EventRecord& record);
std::string EventJson(const EventRecord& record);

} // namespace tessaly::meter::events
