// SPDX-License-Identifier: Apache-2.0
// Opens the "Event history" table of a meter over its window, following new events
// until it closes, with the loudness plot kept up to date. A second request raises the
// table already open.
#pragma once

class QWidget;
class EventHistoryDlg;

namespace tessaly::meter {

class Meter;

EventHistoryDlg* OpenEventHistory(Meter& meter, QWidget* parent);

} // namespace tessaly::meter
