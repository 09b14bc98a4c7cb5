// SPDX-License-Identifier: Apache-2.0
// The "Event history" table of a meter over its window: opened with the history so far,
// then given each new event until it closes. A second request raises the table already
// open.
#pragma once

#include <cstddef>
#include <vector>

#include "meter/monitoring/event_record.h"

class QWidget;
class EventHistoryDlg;

namespace tessaly::meter {

EventHistoryDlg* OpenEventHistory(std::vector<events::EventRecord> newestFirst, size_t capacity,
                                  QWidget* parent);
// Adds a new event to the table open over `parent`, if one is.
void AddToEventHistory(const events::EventRecord& record, QWidget* parent);

} // namespace tessaly::meter
