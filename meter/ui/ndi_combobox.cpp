// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/ndi_combobox.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>

namespace tessaly::meter {

NDIcombobox::NDIcombobox(QWidget* parent) : QComboBox(parent) {
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (mirroring_) return;
        chosenSincePopup_ = true;
        emit sourceChosen(index);
    });
}

void NDIcombobox::Mirror(const SourceList& list) {
    mirroring_ = true;
    QStringList items;
    for (const auto& item : list.Items())
        items << QString::fromStdString(item);
    // The hint is shown below the list's items and cannot be chosen.
    QString hint = QString::fromStdString(list.EmptyHint());
    if (!hint.isEmpty()) {
        hint[0] = hint[0].toUpper();
        items << hint;
    }
    bool same = count() == items.size();
    for (int i = 0; same && i < count(); ++i)
        same = itemText(i) == items[i];
    if (!same) {
        clear();
        addItems(items);
        if (!hint.isEmpty()) {
            if (auto* model = qobject_cast<QStandardItemModel*>(this->model()))
                model->item(count() - 1)->setEnabled(false);
        }
    }
    setToolTip(hint);
    setCurrentIndex(list.Selected());
    // The opened list is as wide as the widest name plus one average character and
    // the edge.
    QFontMetrics metrics(font());
    int widest = 0;
    for (int i = 1; i < count(); ++i)
        widest =
            std::max(widest, metrics.horizontalAdvance(itemText(i)) + metrics.averageCharWidth());
    view()->setMinimumWidth(widest + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
    mirroring_ = false;
}

void NDIcombobox::showPopup() {
    chosenSincePopup_ = false;
    emit droppedDown();
    QComboBox::showPopup();
}

void NDIcombobox::hidePopup() {
    QComboBox::hidePopup();
    // A choice is reported right after the list closes; only a close without one is a
    // cancel.
    QTimer::singleShot(0, this, [this] {
        if (!chosenSincePopup_) emit selectionCancelled();
    });
}

} // namespace tessaly::meter
