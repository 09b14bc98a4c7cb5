/*
 * Shows the state of a SourceList in a combo box. Each timer tick polls the list, copies its items
 * and selection into the box through Mirror, and takes over the period that the poll returns. The
 * operator's actions go the other way, out as signals.
 */
#include "meter/core/ndi_combobox.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QStyle>

namespace tessaly::meter {

NDIcombobox::NDIcombobox(QWidget* parent) : QComboBox(parent) {
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &NDIcombobox::PollNow);
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (mirroring_) return;
        chosenSincePopup_ = true;
        emit sourceChosen(index);
    });
}

void NDIcombobox::Mirror() {
    mirroring_ = true;
    QStringList items;
    for (const auto& item : list_.Items())
        items << QString::fromStdString(item);
    bool same = count() == items.size();
    for (int i = 0; same && i < count(); ++i)
        same = itemText(i) == items[i];
    // Rebuilt only when a text differs, so that an unchanged poll leaves the items alone.
    if (!same) {
        clear();
        addItems(items);
    }
    setCurrentIndex(list_.Selected());
    // The opened list is as wide as the widest name plus one average character and
    // the edge.
    QFontMetrics metrics(font());
    int widest = 0;
    // Starts at 1 because item 0 is the status line, not a source name.
    for (int i = 1; i < count(); ++i)
        widest =
            std::max(widest, metrics.horizontalAdvance(itemText(i)) + metrics.averageCharWidth());
    view()->setMinimumWidth(widest + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
    mirroring_ = false;
}

void NDIcombobox::Start() {
    timer_.stop();
    int period = list_.Start();
    Mirror();
    timer_.start(period);
}

void NDIcombobox::PollNow() {
    int period = list_.Poll();
    Mirror();
    // Restarted only for a new period, such as 250 to 4000 ms once the list settles. A stopped
    // timer stays stopped.
    if (timer_.isActive() && timer_.interval() != period) timer_.start(period);
}

void NDIcombobox::Shutdown() {
    timer_.stop();
    list_.Shutdown();
}

int NDIcombobox::ResetSourceSelection() {
    int result = list_.ResetSourceSelection();
    Mirror();
    return result;
}

void NDIcombobox::showPopup() {
    // Cleared before each opening, so hidePopup judges this opening alone.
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
