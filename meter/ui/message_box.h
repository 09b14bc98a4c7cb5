// SPDX-License-Identifier: Apache-2.0
// Every message box and question of the meter's window and the display goes through
// ShowMessage, so that tests can answer them from a script and record what was asked,
// and so that no box can block an exit or a meter that nobody can see. The meter itself
// calls the widget-free TellOperator (operator_message.h); in window mode that reaches
// this box.
#pragma once

#include <QString>

#include "draw/operator_message.h"

class QWidget;

namespace tessaly::meter {

// Shows the box modally (caption: the program's name when empty) and returns the answer.
// On the signal path (see SignalPathScope) or without a display, nobody could close a box:
// the caption and text go to standard error instead and the answer is the default
// button's, OK.
MessageAnswer ShowMessage(QWidget* parent, const QString& text, const QString& caption = {},
                          MessageButtons buttons = MessageButtons::Ok);

// Window mode: what the meter tells its operator appears as a box over parent.
void UseMessageBoxes(QWidget* parent);

// Whether a box could be seen and closed: false on the offscreen and minimal platforms.
bool HasDisplay();

} // namespace tessaly::meter
