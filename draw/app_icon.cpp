// SPDX-License-Identifier: Apache-2.0
#include "draw/app_icon.h"

namespace tessaly::meter {

// Lays out the icon in a unit square, the background first and then the bars.
std::vector<IconShape> MeterIconShapes() {
    std::vector<IconShape> shapes{{0, 0, 1, 1, 0.18, 30, 40, 60}};
    const uint8_t colours[3][3] = {{90, 186, 71}, {254, 194, 58}, {227, 6, 19}};
    for (int i = 0; i < 3; ++i) {
        // Lefts are 0.14, 0.42 and 0.70, heights 0.35, 0.55 and 0.75; the tops differ so that all
        // end at 0.86.
        const double barWidth = 0.2, gap = 0.08, height = 0.35 + 0.2 * i;
        shapes.push_back({0.14 + i * (barWidth + gap), 0.86 - height, barWidth, height, 0,
                          colours[i][0], colours[i][1], colours[i][2]});
    }
    return shapes;
}

} // namespace tessaly::meter
