// SPDX-License-Identifier: Apache-2.0
// The programs' icons as plain shapes in a unit square, so that the same drawing gives
// the window icon, the PNG icons of every size and the scalable SVG icon.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {

struct IconShape {
    double x, y, width, height; // fractions of the icon's side
    double radius;              // corner radius, a fraction of the side
    uint8_t red, green, blue;
};

// An SVG document of the shapes on a square of the given side.
std::string IconSvg(const std::vector<IconShape>& shapes, int side);

} // namespace tessaly
