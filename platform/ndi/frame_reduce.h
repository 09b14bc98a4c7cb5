// SPDX-License-Identifier: Apache-2.0
// The reduced picture sent to receivers that ask for the lowest bandwidth: width and
// height halved until the width is at most 640, each output pixel the mean of the block
// it covers.
#pragma once

#include <cstdint>
#include <vector>

namespace tessaly::ndi {

inline constexpr int kLowBandwidthMaxWidth = 640;

struct ReducedPicture {
    int width = 0;
    int height = 0;
    int lineStride = 0;
    std::vector<uint8_t> data; // main plane, then UYVA's alpha plane
};

// How many times a picture of this width is halved (0: sent as it is).
int ReductionSteps(int width);

// data holds height rows of lineStride bytes (plus UYVA's alpha plane of width bytes a
// row). Only call with ReductionSteps(width) > 0 and a known FourCC.
void ReducePicture(uint32_t fourcc, int width, int height, int lineStride, const uint8_t* data,
                   ReducedPicture& out);

} // namespace tessaly::ndi
