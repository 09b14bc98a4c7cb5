// SPDX-License-Identifier: Apache-2.0
// The "Event history" table of a meter over its window: opened with the history so far,
// then given each new event until it closes (AddToEventHistory), with the loudness plot
// kept up to date. A second request raises the table already open.
#pragma once

class QWidget;
class EventHistoryDlg;

namespace tessaly::meter {

class Meter;
namespace events {
struct EventRecord;
}

// The meter must outlive the table (the window over both is closed first).
EventHistoryDlg* OpenEventHistory(Meter& meter, QWidget* parent);
// Adds a new event to the table open over `parent`, if one is.
void AddToEventHistory(const events::EventRecord& record, QWidget* parent);

} // namespace tessaly::meter
