// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/event_history_window.h"

#include <QTimer>

#include "meter/app/meter.h"
#include "meter/ui/event_history_dlg.h"

namespace tessaly::meter {

// Keeps at most one history table open per parent window. The table is found by searching the
// parent's children, not through a stored pointer. Once closing has deleted it, new events are
// ignored here and the next request builds a fresh table from the meter's history.
EventHistoryDlg* OpenEventHistory(Meter& meter, QWidget* parent) {
    if (auto* open = parent->findChild<EventHistoryDlg*>()) {
        open->raise();
        open->activateWindow();
        return open;
    }
    Meter::EventList events = meter.RecentEvents();
    auto* dialog = new EventHistoryDlg(std::move(events.newestFirst), parent, events.capacity);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The plot follows the level ticks, which run on this thread too.
    const auto showLoudness = [dialog, &meter] {
        Meter::LoudnessPlot plot = meter.RecentLoudness();
        dialog->ShowLoudness(std::move(plot.points), plot.limits);
    };
    showLoudness();
    // Owned by the dialog, so the timer ends with it and showLoudness cannot run on a deleted
    // dialog.
    auto* timer = new QTimer(dialog);
    QObject::connect(timer, &QTimer::timeout, dialog, showLoudness);
    timer->start(1000);
    dialog->show();
    return dialog;
}

void AddToEventHistory(const events::EventRecord& record, QWidget* parent) {
    if (auto* open = parent->findChild<EventHistoryDlg*>()) open->Add(record);
}

} // namespace tessaly::meter
