// SPDX-License-Identifier: Apache-2.0
// Reduction of a picture by averaging: each target pixel is the mean of the source pixels
// its area covers, so fine detail turns to its mean colour instead of aliasing. Used to
// paint the video box from a larger converted picture; costs one visit per source pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace tessaly::meter {

class AreaAverager {
public:
    // source: rows of sourceWidth pixels, sourceStride bytes apart, 3 bytes (blue, green,
    // red) or 4 bytes (blue, green, red, ignored) a pixel. target: targetHeight rows of
    // targetWidth 32-bit pixels (0xffRRGGBB), targetStride bytes apart. The target must
    // not be larger than the source in either direction; nothing is written otherwise.
    void Reduce(const std::uint8_t* source, int sourceWidth, int sourceHeight, int sourceStride,
                int bytesPerPixel, std::uint32_t* target, int targetWidth, int targetHeight,
                int targetStride);

private:
    std::vector<int> columnStart_;        // first source column of each target column, and the end
    std::vector<std::uint32_t> tapMasks_; // per target column: all ones for its own columns
    std::vector<float> columnScale_;      // per target column: 1 / its number of columns
    std::vector<std::uint32_t> rowSums_;  // the bytes of one target row's source rows, added
};

} // namespace tessaly::meter
