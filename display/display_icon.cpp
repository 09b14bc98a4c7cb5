// SPDX-License-Identifier: Apache-2.0
#include "display/display_icon.h"

#include "display/presentation.h"

namespace tessaly::display {

// Covers the unit square with the background of state 4, then lays that of state 2 over the lowest
// 12/32, starting at 20/32.
std::vector<IconShape> DisplayIconShapes() {
    const Rgb ok = LookForState(4)->background, noAudio = LookForState(2)->background;
    auto byte = [](int v) { return uint8_t(v); };
    return {{0, 0, 1, 1, 0, byte(ok.r), byte(ok.g), byte(ok.b)},
            {0, 20.0 / 32, 1, 12.0 / 32, 0, byte(noAudio.r), byte(noAudio.g), byte(noAudio.b)}};
}

} // namespace tessaly::display
