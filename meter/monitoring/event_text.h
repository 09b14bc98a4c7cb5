// SPDX-License-Identifier: Apache-2.0
// The readable forms of an event: one line for standard error (the journal under
// systemd) and the details column of the history table and its CSV file.
#pragma once

#include <string>

#include "common/line_writer.h"
#include "meter/monitoring/event_record.h"

namespace tessaly::meter::events {

// "from=ok to=no_audio level_dbu=-61.5": values with spaces, quotes, '=' or control
// characters are quoted and escaped, so that one event is always one line.
std::string EventDetailsText(const EventRecord& record);

// "2026-03-04T05:06:07.089Z #12 Alert state changed: from=ok to=no_audio ..."
std::string EventLine(const EventRecord& record);

// The journal's priority of the line: a warning for an alarm (a change to any state but
// "ok") and a lost source, information for the rest.
LogPriority EventPriority(const EventRecord& record);

} // namespace tessaly::meter::events
