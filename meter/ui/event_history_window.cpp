// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/event_history_window.h"

#include "meter/ui/event_history_dlg.h"

namespace tessaly::meter {

EventHistoryDlg* OpenEventHistory(std::vector<events::EventRecord> newestFirst, size_t capacity,
                                  QWidget* parent) {
    if (auto* open = parent->findChild<EventHistoryDlg*>()) {
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* dialog = new EventHistoryDlg(std::move(newestFirst), parent, capacity);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

void AddToEventHistory(const events::EventRecord& record, QWidget* parent) {
    if (auto* open = parent->findChild<EventHistoryDlg*>()) open->Add(record);
}

} // namespace tessaly::meter
