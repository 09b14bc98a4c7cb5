// SPDX-License-Identifier: Apache-2.0
// Turns a received picture into 8-bit RGBA rows, for saving it as an image file.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ndi/ndi_runtime.h"

namespace tessaly::tools {

// width * height * 4 bytes, rows top to bottom. UYVY/UYVA are read as BT.709 limited
// range. Empty for an unknown FourCC.
std::vector<uint8_t> ToRgba(NdiFourCC fourcc, int width, int height, int lineStride,
                            const uint8_t* data);

} // namespace tessaly::tools
