// SPDX-License-Identifier: Apache-2.0
// The source list control: a drop-down list that mirrors the meter's source list (the
// meter polls the NDI finder on its own timer) and reports the operator's choice, the
// opening of the list and a cancelled choice to the main window.
#pragma once

#include <QComboBox>

#include "meter/capture/source_list.h"

namespace tessaly::meter {

class NDIcombobox : public QComboBox {
    Q_OBJECT
public:
    explicit NDIcombobox(QWidget* parent = nullptr);

    // Shows the list's items and selection.
    void Mirror(const SourceList& list);

    void showPopup() override;
    void hidePopup() override;

signals:
    void sourceChosen(int index);
    void droppedDown();
    void selectionCancelled();

private:
    bool mirroring_ = false;
    bool chosenSincePopup_ = false;
};

} // namespace tessaly::meter
