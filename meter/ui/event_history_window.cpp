// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/event_history_window.h"

#include "meter/monitoring/meter_monitoring.h"
#include "meter/ui/event_history_dlg.h"

namespace tessaly::meter {

EventHistoryDlg* OpenEventHistory(MeterMonitoring& monitoring, QWidget* parent) {
    if (auto* open = parent->findChild<EventHistoryDlg*>()) {
        open->raise();
        open->activateWindow();
        return open;
    }
    const events::EventHistory& history = monitoring.History();
    auto* dialog =
        new EventHistoryDlg(history.NewestFirst(history.Capacity()), parent, history.Capacity());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const int listener =
        monitoring.AddListener([dialog](const events::EventRecord& r) { dialog->Add(r); });
    // The monitoring outlives the window and so every table over it.
    QObject::connect(dialog, &QObject::destroyed,
                     [&monitoring, listener] { monitoring.RemoveListener(listener); });
    dialog->show();
    return dialog;
}

} // namespace tessaly::meter
