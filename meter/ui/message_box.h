// Every message box and question of the meter and the display goes through ShowMessage,
// so that tests can answer them from a script and record what was asked, and so that no
// box can block an exit or a meter that nobody can see.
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
// On the signal path (see SignalPathScope) or without a display, nobody could close a box:
// the caption and text go to standard error instead and the answer is the default
// button's, OK.
MessageAnswer ShowMessage(QWidget* parent, const QString& text, const QString& caption = {},
                          MessageButtons buttons = MessageButtons::Ok);

// Replaces the real boxes (tests); an empty handler restores them.
void SetMessageHandler(MessageHandler handler);

// While one lives, the program is ending on a signal: boxes are written, not shown.
class SignalPathScope {
public:
    SignalPathScope();
    ~SignalPathScope();
    SignalPathScope(const SignalPathScope&) = delete;
    SignalPathScope& operator=(const SignalPathScope&) = delete;
};

// Whether a box could be seen and closed: false on the offscreen and minimal platforms.
bool HasDisplay();

} // namespace tessaly::meter
