/*
 * Routes a message for the operator to one of three places and returns the answer. TellOperator
 * asks the installed handler first, then the presenter unless a SignalPathScope is alive, and
 * falls back to standard error. Handler and presenter are shared by the whole process and stay
 * empty until they are set.
 */
#include "meter/ui/operator_message.h"

#include <cstdio>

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
    // A count and not a flag, so scopes can nest: after two constructors and one destructor it is
    // 1 and the presenter stays bypassed.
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
    // One line per message, so a journal keeps it whole.
    QString line = caption + QStringLiteral(": ") + text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
    // Nobody is asked here, so an OK/Cancel question also gets OK at once.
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
