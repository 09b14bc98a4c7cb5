#include "meter/ui/message_box.h"

#include <QMessageBox>

namespace tessaly::meter {
namespace {
MessageHandler& Handler() {
    static MessageHandler handler;
    return handler;
}
} // namespace

MessageAnswer ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                          MessageButtons buttons) {
    const QString title = caption.isEmpty() ? QStringLiteral("Tessaly") : caption;
    if (Handler()) return Handler()(text, title, buttons);
    QMessageBox box(
        buttons == MessageButtons::Ok ? QMessageBox::Information : QMessageBox::Question, title,
        text,
        buttons == MessageButtons::Ok ? QMessageBox::Ok : QMessageBox::Ok | QMessageBox::Cancel,
        parent);
    return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

void SetMessageHandler(MessageHandler handler) {
    Handler() = std::move(handler);
}

} // namespace tessaly::meter
