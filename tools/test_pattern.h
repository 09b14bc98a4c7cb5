// SPDX-License-Identifier: Apache-2.0
// Test pictures for the sender: 75% colour bars, a grey ramp in the bottom sixth, and a
// white box that moves with the frame number so that consecutive frames differ.
#pragma once

#include "platform/ndi/ndi_runtime.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaly::tools {

// RGB pictures are full range; UYVY/UYVA use BT.709 limited range (Y 16..235,
// Cb/Cr 16..240, chroma of a pixel pair is the mean of the two pixels).
class TestPattern {
public:
    // Width and height must be at least 1. UYVY/UYVA rows cover the width rounded up
    // to whole pixel pairs; the UYVA alpha plane is `height` rows of `width` bytes.
    TestPattern(int width, int height, NdiFourCC fourcc);

    void Render(uint64_t frameNumber);
    // A black picture (alpha untouched); the next Render brings the pattern back.
    void RenderBlack();
    bool Rendered() const { return rendered_; }

    const uint8_t* Data() const { return frame_.data(); }
    int LineStride() const { return stride_; }
    size_t Size() const { return frame_.size(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    NdiFourCC FourCC() const { return fourcc_; }

private:
    struct Box {
        int x = 0; // pixels; even for UYVY/UYVA
        int y = 0;
        int width = 0;
        int height = 0;
    };

    void RestoreBox(const Box& box);
    void DrawBox(const Box& box);
    int BytesPerPixel() const; // of the packed plane; 2 for UYVY/UYVA

    int width_;
    int height_;
    NdiFourCC fourcc_;
    int stride_;
    int unit_; // pixels a box step moves: 2 for 4:2:2 so chroma pairs stay whole
    std::vector<uint8_t> base_;
    std::vector<uint8_t> frame_;
    Box box_;
    bool boxDrawn_ = false;
    bool black_ = false;
    bool rendered_ = false;
};

} // namespace tessaly::tools
