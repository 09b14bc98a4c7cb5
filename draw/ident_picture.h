// SPDX-License-Identifier: Apache-2.0
// The alert sender's text ident: the meter's title as white text in a black box, laid over
// the sender's pictures near their bottom edge. Rebuilt at every start of the sender.
#pragma once

#include <QString>

#include "draw/image_buffer.h"

namespace tessaly::meter {

inline constexpr int kIdentWidth = 284;
inline constexpr int kIdentHeight = 30;

// 284 x 30, opaque: the text centred on one line in bold 21-pixel "Arial", cut at both edges
// when wider than the box. Without fonts (no QGuiApplication) the box stays plain black.
ImageBuffer MakeIdentPicture(const QString& text);

} // namespace tessaly::meter
