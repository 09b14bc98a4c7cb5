// SPDX-License-Identifier: Apache-2.0
// The source list control: a drop-down list that mirrors the meter's SourcePoller (which
// polls the NDI finder on its own timer) and reports the operator's choice, the opening
// of the list and a cancelled choice to the main window.
#pragma once

#include <QComboBox>

#include "meter/capture/source_poller.h"

namespace tessaly::meter {

class NDIcombobox : public QComboBox {
    Q_OBJECT
public:
    explicit NDIcombobox(SourcePoller& poller, QWidget* parent = nullptr);

    SourceList& Logic() { return poller_.Logic(); }
    // Runs one poll now (the poller's timer's work); tests call it instead of waiting.
    void PollNow() { poller_.PollNow(); }
    int PollPeriodMs() const { return poller_.PollPeriodMs(); }
    bool Polling() const { return poller_.Polling(); }

    void showPopup() override;
    void hidePopup() override;

signals:
    void sourceChosen(int index);
    void droppedDown();
    void selectionCancelled();

private:
    void Mirror();

    SourcePoller& poller_;
    bool mirroring_ = false;
    bool chosenSincePopup_ = false;
};

} // namespace tessaly::meter
