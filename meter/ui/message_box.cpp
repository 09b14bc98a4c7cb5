#include "meter/ui/message_box.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace tessaly::meter {
namespace {
MessageHandler& Handler() {
    static MessageHandler handler;
    return handler;
}
// Window thread only, like the boxes.
int signalPathDepth = 0;
} // namespace

SignalPathScope::SignalPathScope() {
    ++signalPathDepth;
}
SignalPathScope::~SignalPathScope() {
    --signalPathDepth;
}

bool HasDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

MessageAnswer ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                          MessageButtons buttons) {
    const QString title = caption.isEmpty() ? QStringLiteral("Tessaly") : caption;
    if (Handler()) return Handler()(text, title, buttons);
    if (signalPathDepth > 0 || !HasDisplay()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        std::fflush(stderr);
        return MessageAnswer::Ok;
    }
    QMessageBox box(
        buttons == MessageButtons::Ok ? QMessageBox::Information : QMessageBox::Question, title,
        text,
        buttons == MessageButtons::Ok ? QMessageBox::Ok : QMessageBox::Ok | QMessageBox::Cancel,
        parent);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

void SetMessageHandler(MessageHandler handler) {
    Handler() = std::move(handler);
}

} // namespace tessaly::meter
