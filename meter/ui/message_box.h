// Every message box and question of the meter goes through ShowMessage, so that tests
// can answer them from a script and record what was asked.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace tessaly::meter {

enum class MessageButtons { Ok, OkCancel };
enum class MessageAnswer { Ok, Cancel };

using MessageHandler =
    std::function<MessageAnswer(const QString& text, const QString& caption, MessageButtons)>;

// Shows the box modally (caption: the program's name when empty) and returns the answer.
MessageAnswer ShowMessage(QWidget* parent, const QString& text, const QString& caption = {},
                          MessageButtons buttons = MessageButtons::Ok);

// Replaces the real boxes (tests); an empty handler restores them.
void SetMessageHandler(MessageHandler handler);

} // namespace tessaly::meter
