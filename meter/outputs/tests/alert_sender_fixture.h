// SPDX-License-Identifier: Apache-2.0
// Pictures for the alert sender tests that show where each one landed: bars as the meter
// makes them, an ident box and six status pictures in solid colours of their own, each with
// a marked top-left corner and (for the status pictures) alpha 0, so an opaque copy shows.
#pragma once

#include <cstdint>

#include "draw/image_buffer.h"
#include "draw/status_pictures.h"

namespace tessaly::meter::test {

inline constexpr Bgra kIdentFill = RgbOpaque(0, 0, 0);
inline constexpr Bgra kIdentCorner = RgbOpaque(1, 2, 3);

// Status picture k: colour (10k+10, 20, 30) with alpha 0, corner (10k+11, 21, 31).
constexpr Bgra StatusFill(int k, std::uint8_t alpha = 0) {
    return {30, 20, static_cast<std::uint8_t>(10 * k + 10), alpha};
}
constexpr Bgra StatusCorner(int k, std::uint8_t alpha = 0) {
    return {31, 21, static_cast<std::uint8_t>(10 * k + 11), alpha};
}

inline ImageBuffer SolidPicture(int width, int height, Bgra fill, Bgra corner) {
    ImageBuffer picture;
    picture.CreateBlank(width, height, fill.a);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.SetPixel(x, y, fill);
    picture.SetPixel(0, 0, corner);
    return picture;
}

struct SenderPictures {
    SenderPictures() {
        bars.CreateBlank(384, 216, 255);
        bars.DrawColourBars();
        ident = SolidPicture(284, 30, kIdentFill, kIdentCorner);
        for (int k = 0; k < 6; ++k)
            status[static_cast<AlertState>(k)] =
                SolidPicture(360, 120, StatusFill(k), StatusCorner(k));
    }
    ImageBuffer bars;
    ImageBuffer ident;
    StatusPictures status;
};

} // namespace tessaly::meter::test
