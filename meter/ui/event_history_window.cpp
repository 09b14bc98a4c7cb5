// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/event_history_window.h"

#include <QTimer>

#include "meter/app/meter.h"
#include "meter/monitoring/meter_monitoring.h"
#include "meter/ui/event_history_dlg.h"

namespace tessaly::meter {

EventHistoryDlg* OpenEventHistory(Meter& meter, QWidget* parent) {
    MeterMonitoring& monitoring = meter.Monitoring();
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
    // The main window ends its meter before the windows over it: the connections that
    // reach the monitoring go with the meter.
    QObject::connect(timer, &QTimer::timeout, &meter, showLoudness);
    timer->start(1000);
    QObject::connect(dialog, &QObject::destroyed, &meter,
                     [&monitoring, listener] { monitoring.RemoveListener(listener); });
    dialog->show();
    return dialog;
}

} // namespace tessaly::meter
