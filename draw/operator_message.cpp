// SPDX-License-Identifier: Apache-2.0
#include "draw/operator_message.h"

#include "common/line_writer.h"

namespace tessaly::meter {

namespace {
MessageHandler& Handler() {
    static MessageHandler handler;
    return handler;
}
MessageHandler& Presenter() {
    static MessageHandler presenter;
    return presenter;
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
bool OnSignalPath() {
    return signalPathDepth > 0;
}

QString MessageCaption(const QString& caption) {
    return caption.isEmpty() ? QStringLiteral("Tessaly") : caption;
}

MessageAnswer TellOperator(const QString& text, const QString& caption, MessageButtons buttons) {
    const QString title = MessageCaption(caption);
    if (Handler()) return Handler()(text, title, buttons);
    if (Presenter() && !OnSignalPath()) return Presenter()(text, title, buttons);
    return MessageToStandardError(text, title, buttons);
}

MessageAnswer MessageToStandardError(const QString& text, const QString& caption, MessageButtons) {
    // One line per message, so a journal keeps it whole; written by the log's own thread,
    // so that an unread standard error cannot stop the meter.
    QString line = caption + QStringLiteral(": ") + text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    LogLine(LogPriority::Error, line.toStdString());
    return MessageAnswer::Ok;
}

void SetMessageHandler(MessageHandler handler) {
    Handler() = std::move(handler);
}

const MessageHandler& CurrentMessageHandler() {
    return Handler();
}

void SetMessagePresenter(MessageHandler presenter) {
    Presenter() = std::move(presenter);
}

} // namespace tessaly::meter
