// The source list control: a drop-down list that polls the NDI finder on its own timer
// (the logic is SourceList) and reports the operator's choice, the opening of the list
// and a cancelled choice to the main window.
#pragma once

#include <QComboBox>
#include <QTimer>

#include "meter/core/source_list.h"

namespace tessaly::meter {

class NDIcombobox : public QComboBox {
    Q_OBJECT
public:
    explicit NDIcombobox(QWidget* parent = nullptr);

    SourceList& Logic() { return list_; }
    // Start-up: first item, finder, first poll, polling timer.
    void Start();
    void Shutdown();
    int ResetSourceSelection();
    // Runs one poll now (the timer's work); tests call it instead of waiting.
    void PollNow();
    int PollPeriodMs() const { return timer_.interval(); }
    bool Polling() const { return timer_.isActive(); }

    void showPopup() override;
    void hidePopup() override;

signals:
    void sourceChosen(int index);
    void droppedDown();
    void selectionCancelled();

private:
    void Mirror();

    SourceList list_;
    QTimer timer_;
    bool mirroring_ = false;
    bool chosenSincePopup_ = false;
};

} // namespace tessaly::meter
