// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/frame_reduce.h"

#include <algorithm>

#include "platform/ndi/ndi_runtime.h"

namespace tessaly::ndi {
namespace {

// Averages f x f blocks of a plane with `comps` interleaved one-byte components per
// pixel.
void ReducePlane(const uint8_t* src, int srcStride, int comps, int outW, int outH, int f, int fy,
                 uint8_t* dst, int dstStride) {
    const uint32_t area = uint32_t(f) * uint32_t(fy);
    const uint32_t half = area / 2;
    std::vector<uint32_t> sums(size_t(outW) * size_t(comps));
    for (int y = 0; y < outH; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int r = 0; r < fy; ++r) {
            const uint8_t* row = src + size_t(y * fy + r) * size_t(srcStride);
            for (int x = 0; x < outW; ++x) {
                const uint8_t* p = row + size_t(x) * size_t(f) * size_t(comps);
                uint32_t* s = &sums[size_t(x) * size_t(comps)];
                for (int i = 0; i < f; ++i)
                    for (int c = 0; c < comps; ++c)
                        s[c] += p[i * comps + c];
            }
        }
        uint8_t* out = dst + size_t(y) * size_t(dstStride);
        for (size_t i = 0; i < sums.size(); ++i)
            out[i] = uint8_t((sums[i] + half) / area);
    }
}

// UYVY: each output pair (U Y0 V Y1) takes the mean of the f source pairs it covers for U
// and V, and of its own f source pixels for each Y.
void ReduceUyvy(const uint8_t* src, int srcStride, int outW, int outH, int f, int fy, uint8_t* dst,
                int dstStride) {
    const int pairs = outW / 2;
    const uint32_t area = uint32_t(f) * uint32_t(fy);
    const uint32_t half = area / 2;
    std::vector<uint32_t> sums(size_t(pairs) * 4);
    for (int y = 0; y < outH; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int r = 0; r < fy; ++r) {
            const uint8_t* row = src + size_t(y * fy + r) * size_t(srcStride);
            for (int j = 0; j < pairs; ++j) {
                // Source pairs j*f .. j*f+f-1 cover source pixels 2jf .. 2jf+2f-1.
                const uint8_t* p = row + size_t(j) * size_t(f) * 4;
                uint32_t* s = &sums[size_t(j) * 4];
                for (int i = 0; i < f; ++i) {
                    const uint8_t* q = p + i * 4;
                    s[0] += q[0];
                    s[2] += q[2];
                    // Pixels of the first half of the run feed Y0, the rest Y1.
                    s[2 * i < f ? 1 : 3] += q[1];
                    s[2 * i + 1 < f ? 1 : 3] += q[3];
                }
            }
        }
        uint8_t* out = dst + size_t(y) * size_t(dstStride);
        for (int j = 0; j < pairs; ++j) {
            const uint32_t* s = &sums[size_t(j) * 4];
            // U and V were summed over f pairs in fy rows; each Y over f pixels in fy rows.
            out[j * 4 + 0] = uint8_t((s[0] + half) / area);
            out[j * 4 + 1] = uint8_t((s[1] + half) / area);
            out[j * 4 + 2] = uint8_t((s[2] + half) / area);
            out[j * 4 + 3] = uint8_t((s[3] + half) / area);
        }
    }
}

} // namespace

int ReductionSteps(int width) {
    int steps = 0;
    while ((width >> steps) > kLowBandwidthMaxWidth)
        ++steps;
    return steps;
}

void ReducePicture(uint32_t fourcc, int width, int height, int lineStride, const uint8_t* data,
                   ReducedPicture& out) {
    const int steps = ReductionSteps(width);
    const int f = 1 << steps;
    const bool yuv = fourcc == kNdiFourCC_UYVY || fourcc == kNdiFourCC_UYVA;
    out.width = width / f;
    if (yuv) out.width &= ~1;
    out.width = std::max(out.width, yuv ? 2 : 1);
    // A picture shorter than the block keeps one row, the mean of all its rows.
    const int fy = std::min(f, height);
    out.height = height / fy;
    out.lineStride = yuv ? out.width * 2 : out.width * 4;
    size_t mainSize = size_t(out.lineStride) * size_t(out.height);
    size_t alphaSize = fourcc == kNdiFourCC_UYVA ? size_t(out.width) * size_t(out.height) : 0;
    out.data.resize(mainSize + alphaSize);
    if (yuv)
        ReduceUyvy(data, lineStride, out.width, out.height, f, fy, out.data.data(), out.lineStride);
    else
        ReducePlane(data, lineStride, 4, out.width, out.height, f, fy, out.data.data(),
                    out.lineStride);
    if (alphaSize)
        ReducePlane(data + size_t(lineStride) * size_t(height), width, 1, out.width, out.height, f,
                    fy, out.data.data() + mainSize, out.width);
}

} // namespace tessaly::ndi
