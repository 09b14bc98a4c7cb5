// SPDX-License-Identifier: Apache-2.0
#include "meter/outputs/alert_tone.h"

#include <cmath>
#include <numbers>

namespace tessaly::meter {

ToneTable BuildToneTable() {
    constexpr int h = kToneQuarter;
    ToneTable table{};
    // Fills entries 0 to 8 and, negated, 16 to 24; l runs up to h itself so that the peaks at 8
    // and 24 are set.
    for (int l = 0; l <= h; ++l) {
        table[size_t(l)] = std::sin(l * std::numbers::pi / (2 * h));
        table[size_t(2 * h + l)] = -table[size_t(l)];
    }
    // Mirrors the rising quarter into the gaps, for example entry 9 from entry 7.
    for (int j = 1; j < h; ++j) {
        table[size_t(h + j)] = table[size_t(h - j)];
        table[size_t(3 * h + j)] = -table[size_t(h - j)];
    }
    return table;
}

} // namespace tessaly::meter
