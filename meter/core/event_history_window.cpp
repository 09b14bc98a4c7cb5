// SPDX-License-Identifier: Apache-2.0
#include "meter/core/event_history_window.h"

#include <QTimer>

#include "meter/core/meter_monitoring.h"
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
    // The plot follows the level ticks, which run on this thread too.
    const auto showLoudness = [dialog, &monitoring] {
        dialog->ShowLoudness(monitoring.loudness.History().Points(),
                             loudness::PlotLimitsOf(monitoring.loudness.Rules()));
    };
    showLoudness();
    auto* timer = new QTimer(dialog);
    QObject::connect(timer, &QTimer::timeout, dialog, showLoudness);
    timer->start(1000);
    // The monitoring outlives the window and so every table over it.
    QObject::connect(dialog, &QObject::destroyed,
                     [&monitoring, listener] { monitoring.RemoveListener(listener); });
    dialog->show();
    return dialog;
}

} // namespace tessaly::meter
