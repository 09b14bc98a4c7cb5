// SPDX-License-Identifier: Apache-2.0
// Helpers for the picture tests: readable pixels in failures, and where text ink lies.
#pragma once

#include <algorithm>
#include <ostream>

#include "draw/image_buffer.h"

namespace tessaly::meter {

inline void PrintTo(const Bgra& p, std::ostream* os) {
    *os << "bgra(" << int(p.b) << ", " << int(p.g) << ", " << int(p.r) << ", " << int(p.a) << ")";
}

// The box around every pixel that differs from the background, and how many pixels have
// exactly the ink colour.
struct Ink {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int exact = 0;
    bool Any() const { return right >= 0; }
};

inline Ink FindInk(const ImageBuffer& picture, Bgra background, Bgra ink) {
    Ink found;
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const Bgra p = picture.Pixel(x, y);
            if (p == ink) ++found.exact;
            if (p == background) continue;
            found.left = std::min(found.left, x);
            found.right = std::max(found.right, x);
            found.top = std::min(found.top, y);
            found.bottom = std::max(found.bottom, y);
        }
    return found;
}

} // namespace tessaly::meter
