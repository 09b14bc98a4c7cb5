// SPDX-License-Identifier: Apache-2.0
// What the meter tells or asks its operator, without any widget: a test's handler
// answers when one is installed, else the window's box (window mode, with a display,
// off the signal path), else one line on standard error with the default button taken
// (headless, no display, or ending on a signal: nobody could close a box).
#pragma once

#include <QString>
#include <functional>

namespace tessaly::meter {

enum class MessageButtons { Ok, OkCancel };
enum class MessageAnswer { Ok, Cancel };

using MessageHandler =
    std::function<MessageAnswer(const QString& text, const QString& caption, MessageButtons)>;

// The caption when none is given: the program's name.
QString MessageCaption(const QString& caption);

// Tells the operator (caption: the program's name when empty) and returns the answer.
MessageAnswer TellOperator(const QString& text, const QString& caption = {},
                           MessageButtons buttons = MessageButtons::Ok);

// Replaces the real boxes (tests); an empty handler restores them.
void SetMessageHandler(MessageHandler handler);
// The test handler in force, if any (the window's box defers to it too).
const MessageHandler& CurrentMessageHandler();

// Where TellOperator goes when no test handler is set: the window installs its boxes;
// an empty presenter restores the standard-error line.
void SetMessagePresenter(MessageHandler presenter);

// While one lives, the program is ending on a signal: boxes are written, not shown.
class SignalPathScope {
public:
    SignalPathScope();
    ~SignalPathScope();
    SignalPathScope(const SignalPathScope&) = delete;
    SignalPathScope& operator=(const SignalPathScope&) = delete;
};
bool OnSignalPath();

// The headless form: "caption: text" on one line of standard error; the default
// button (OK) is taken.
MessageAnswer MessageToStandardError(const QString& text, const QString& caption,
                                     MessageButtons buttons);

} // namespace tessaly::meter
