// SPDX-License-Identifier: Apache-2.0
// One row of a received frame into the video box's picture: UYVY (4:2:2) to 24-bit blue,
// green, red with the formulas' double-precision arithmetic, or 4-byte pixels copied. Capture
// thread; no state.
#pragma once

#include <cstdint>

namespace tessaly::meter {

// Full size: two picture pixels per U, Y0, V, Y1 group; an odd last pixel uses the first half
// of its group. Writes width * 3 bytes.
void UyvyRowFull(const std::uint8_t* src, int width, std::uint8_t* out);

// Reduced by step (2, 4, ...): one picture pixel from U, Y0, V of every (step / 2)-th group,
// with the half-size factors. Writes width * 3 bytes.
void UyvyRowReduced(const std::uint8_t* src, int width, int step, std::uint8_t* out);

// Every step-th 4-byte pixel, unchanged. Writes width * 4 bytes.
void CopyRow32(const std::uint8_t* src, int width, int step, std::uint8_t* out);

} // namespace tessaly::meter
