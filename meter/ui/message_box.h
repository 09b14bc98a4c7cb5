// Every message box and question of the meter goes through ShowMessage, so that tests
// can answer them from a script and record what was asked. The meter itself calls the
// widget-free TellOperator (operator_message.h); in window mode that reaches this box.
#pragma once

#include <QString>

#include "meter/ui/operator_message.h"

class QWidget;

namespace tessaly::meter {

// Shows the box modally (caption: the program's name when empty) and returns the answer.
MessageAnswer ShowMessage(QWidget* parent, const QString& text, const QString& caption = {},
                          MessageButtons buttons = MessageButtons::Ok);

// Window mode: what the meter tells its operator appears as a box over parent.
void UseMessageBoxes(QWidget* parent);

} // namespace tessaly::meter
