// SPDX-License-Identifier: Apache-2.0
#include "draw/ident_picture.h"

#include "draw/picture_text.h"

namespace tessaly::meter {

// Builds the box in order: CreateBlank sizes it and fills it opaque black, SetFont chooses the
// face, RenderText adds the line.
ImageBuffer MakeIdentPicture(const QString& text) {
    ImageBuffer picture;
    picture.CreateBlank(kIdentWidth, kIdentHeight, 255);
    picture.SetFont(TextFont{"Arial", 21, 700, true});
    RenderText(picture, text, RgbOpaque(255, 255, 255), RgbOpaque(0, 0, 0));
    return picture;
}

} // namespace tessaly::meter
