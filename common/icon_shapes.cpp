// SPDX-License-Identifier: Apache-2.0
#include "common/icon_shapes.h"

#include <cstdio>

namespace tessaly {

std::string IconSvg(const std::vector<IconShape>& shapes, int side) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                  "viewBox=\"0 0 %d %d\">\n",
                  side, side, side, side);
    std::string svg = buffer;
    for (const IconShape& s : shapes) {
        std::snprintf(buffer, sizeof buffer,
                      "  <rect x=\"%.3f\" y=\"%.3f\" width=\"%.3f\" height=\"%.3f\" rx=\"%.3f\" "
                      "fill=\"#%02x%02x%02x\"/>\n",
                      s.x * side, s.y * side, s.width * side, s.height * side, s.radius * side,
                      s.red, s.green, s.blue);
        svg += buffer;
    }
    return svg + "</svg>\n";
}

} // namespace tessaly
