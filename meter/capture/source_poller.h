// SPDX-License-Identifier: Apache-2.0
// The meter's source list on its own timer: polls the NDI finder (SourceList holds the
// logic) and says when the items or the selection may have changed. The window's
// drop-down list only mirrors it; a headless meter has none.
#pragma once

#include <QObject>
#include <QTimer>

#include "meter/capture/source_list.h"

namespace tessaly::meter {

class SourcePoller : public QObject {
    Q_OBJECT
public:
    explicit SourcePoller(QObject* parent = nullptr);

    SourceList& Logic() { return list_; }
    const SourceList& Logic() const { return list_; }
    // Start-up: first item, finder, first poll, polling timer.
    void Start();
    void Shutdown();
    int ResetSourceSelection();
    // The operator picked item index; returns the status text to show.
    std::string OnSelectionChanged(int index);
    // Runs one poll now (the timer's work); tests call it instead of waiting.
    void PollNow();
    int PollPeriodMs() const { return timer_.interval(); }
    bool Polling() const { return timer_.isActive(); }

signals:
    void changed();

private:
    SourceList list_;
    QTimer timer_;
};

} // namespace tessaly::meter
