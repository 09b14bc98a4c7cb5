// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/message_box.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

namespace tessaly::meter {

bool HasDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

MessageAnswer ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                          MessageButtons buttons) {
    // The caption is resolved before the first branch, so a handler, standard error and the box
    // all get the same title.
    const QString title = MessageCaption(caption);
    // An installed handler answers even on the signal path or without a display, so a script sees
    // these questions too.
    if (CurrentMessageHandler()) return CurrentMessageHandler()(text, title, buttons);
    if (OnSignalPath() || !HasDisplay()) return MessageToStandardError(text, title, buttons);
    QMessageBox box(
        buttons == MessageButtons::Ok ? QMessageBox::Information : QMessageBox::Question, title,
        text,
        buttons == MessageButtons::Ok ? QMessageBox::Ok : QMessageBox::Ok | QMessageBox::Cancel,
        parent);
    box.setDefaultButton(QMessageBox::Ok);
    // Esc in an OK/Cancel box counts as Cancel. In a box with OK alone, Qt makes that button the
    // escape button as well.
    return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

void UseMessageBoxes(QWidget* parent) {
    if (!parent) {
        SetMessagePresenter({});
        return;
    }
    // The presenter can outlive the window. A QPointer turns null when its widget is destroyed,
    // where a raw pointer would dangle.
    QPointer<QWidget> owner(parent);
    SetMessagePresenter([owner](const QString& text, const QString& caption, MessageButtons b) {
        // A window that has gone leaves its messages to standard error.
        if (!owner) return MessageToStandardError(text, caption, b);
        return ShowMessage(owner.data(), text, caption, b);
    });
}

} // namespace tessaly::meter
