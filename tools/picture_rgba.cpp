// SPDX-License-Identifier: Apache-2.0
#include "tools/picture_rgba.h"

#include <algorithm>
#include <cmath>

namespace tessaly::tools {
namespace {

// Converts one packed 8-bit picture, pixel by pixel, into RGBA rows without padding. ToRgba
// chooses by FourCC: 4:2:2 pixels go through YuvToRgb, while the RGB kinds only have their bytes
// reordered. Kinds without alpha come out opaque.
uint8_t Clamp(double v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Luma 16 to 235 is stretched to 0 to 255: y = 235 with u = v = 128 gives 255 in all three bytes.
// Values beyond the range are clamped rather than wrapped.
void YuvToRgb(int y, int u, int v, uint8_t* out) {
    double yy = (y - 16) * 255.0 / 219.0;
    double cb = (u - 128) * 255.0 / 224.0;
    double cr = (v - 128) * 255.0 / 224.0;
    out[0] = Clamp(yy + 1.5748 * cr);
    out[1] = Clamp(yy - 0.1873 * cb - 0.4681 * cr);
    out[2] = Clamp(yy + 1.8556 * cb);
}

} // namespace

std::vector<uint8_t> ToRgba(NdiFourCC fourcc, int width, int height, int lineStride,
                            const uint8_t* data) {
    std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
    // The alpha plane follows the last picture row, one byte a pixel with no line padding; it is
    // read only for UYVA.
    const uint8_t* alpha = data + size_t(lineStride) * size_t(height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + size_t(y) * size_t(lineStride);
        uint8_t* dst = out.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            uint8_t* px = dst + size_t(x) * 4;
            switch (fourcc) {
            case kNdiFourCC_UYVY:
            case kNdiFourCC_UYVA: {
                // Two pixels share the four bytes U, Y, V, Y. For x = 5 the group starts at byte 8
                // and the luma is at byte 11.
                const uint8_t* pair = row + size_t(x / 2) * 4;
                YuvToRgb(pair[x % 2 ? 3 : 1], pair[0], pair[2], px);
                px[3] =
                    fourcc == kNdiFourCC_UYVA ? alpha[size_t(y) * size_t(width) + size_t(x)] : 255;
                break;
            }
            case kNdiFourCC_BGRA:
            case kNdiFourCC_BGRX:
                px[0] = row[x * 4 + 2];
                px[1] = row[x * 4 + 1];
                px[2] = row[x * 4 + 0];
                px[3] = fourcc == kNdiFourCC_BGRA ? row[x * 4 + 3] : 255;
                break;
            case kNdiFourCC_RGBA:
            case kNdiFourCC_RGBX:
                px[0] = row[x * 4 + 0];
                px[1] = row[x * 4 + 1];
                px[2] = row[x * 4 + 2];
                px[3] = fourcc == kNdiFourCC_RGBA ? row[x * 4 + 3] : 255;
                break;
            default:
                return {};
            }
        }
    }
    return out;
}

} // namespace tessaly::tools
