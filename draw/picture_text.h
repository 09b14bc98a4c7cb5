// SPDX-License-Identifier: Apache-2.0
// The Qt side of pictures: text drawn into an ImageBuffer, and an ImageBuffer as a QImage
// for showing in a widget. Text needs fonts, so a QGuiApplication must exist.
#pragma once

#include <QImage>
#include <QString>

#include "draw/image_buffer.h"

namespace tessaly::meter {

// Replaces every pixel of the picture by the text on one line, centred both ways, in
// textColour on background, with the picture's font (or the default TextFont), then makes
// the picture opaque. Text wider than the picture is cut at both edges. False, and the
// picture unchanged, when it is empty or not 32 bits per pixel or there is no
// QGuiApplication to give fonts.
bool RenderText(ImageBuffer& picture, const QString& text,
                Bgra textColour = RgbOpaque(255, 255, 255), Bgra background = RgbOpaque(0, 0, 0));

// A copy of the picture's pixels (alpha honoured). A null QImage for a picture that is empty
// or not 32 bits per pixel, so a failed picture shows nothing.
QImage ToQImage(const ImageBuffer& picture);

} // namespace tessaly::meter
