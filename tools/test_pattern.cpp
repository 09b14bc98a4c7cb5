// SPDX-License-Identifier: Apache-2.0
#include "tools/test_pattern.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tessaly::tools {
namespace {

// Packs a fixed background once, colour bars above a grey ramp, and makes each picture by moving a
// white box over it. The constructor fills base_ and copies it to frame_. Render then restores the
// box's old area from base_ and draws the box in its new place, so an ordinary frame touches only
// those two areas. RenderBlack overwrites the rows of frame_ and sets black_, which makes the next
// Render copy the background rows back first.
struct Rgb {
    uint8_t r, g, b;
};

constexpr uint8_t k75 = 191; // 75% of full scale
constexpr std::array<Rgb, 7> kBars = {{
    {k75, k75, k75}, // white
    {k75, k75, 0},   // yellow
    {0, k75, k75},   // cyan
    {0, k75, 0},     // green
    {k75, 0, k75},   // magenta
    {k75, 0, 0},     // red
    {0, 0, k75},     // blue
}};
constexpr Rgb kBoxColour = {255, 255, 255};

bool IsYuv(NdiFourCC f) {
    return f == kNdiFourCC_UYVY || f == kNdiFourCC_UYVA;
}

bool IsKnown(NdiFourCC f) {
    switch (f) {
    case kNdiFourCC_UYVY:
    case kNdiFourCC_UYVA:
    case kNdiFourCC_BGRA:
    case kNdiFourCC_BGRX:
    case kNdiFourCC_RGBA:
    case kNdiFourCC_RGBX:
        return true;
    }
    return false;
}

struct YCbCr {
    double y, cb, cr;
};

// BT.709, limited range, unrounded so that pairs can be averaged before rounding.
YCbCr ToYCbCr(Rgb c) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring both colour differences
    // to -0.5..0.5. White has y = 1 and no difference, giving 235, 128, 128.
    return {16.0 + 219.0 * y, 128.0 + 224.0 * (b - y) / 1.8556, 128.0 + 224.0 * (r - y) / 1.5748};
}

uint8_t Round8(double v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Packs `count` pixels (even for 4:2:2) into `out`.
void PackRow(const Rgb* px, int count, NdiFourCC fourcc, uint8_t* out) {
    if (IsYuv(fourcc)) {
        // The byte order is Cb, Y, Cr, Y. An unpaired last pixel would be dropped, which is why
        // callers pass a padded, even count.
        for (int i = 0; i + 1 < count; i += 2, out += 4) {
            const YCbCr a = ToYCbCr(px[i]), b = ToYCbCr(px[i + 1]);
            out[0] = Round8((a.cb + b.cb) / 2);
            out[1] = Round8(a.y);
            out[2] = Round8((a.cr + b.cr) / 2);
            out[3] = Round8(b.y);
        }
        return;
    }
    const bool bgr = fourcc == kNdiFourCC_BGRA || fourcc == kNdiFourCC_BGRX;
    for (int i = 0; i < count; ++i, out += 4) {
        out[0] = bgr ? px[i].b : px[i].r;
        out[1] = px[i].g;
        out[2] = bgr ? px[i].r : px[i].b;
        out[3] = 255; // opaque; also the X byte
    }
}

} // namespace

TestPattern::TestPattern(int width, int height, NdiFourCC fourcc)
    : width_(std::max(1, width)), height_(std::max(1, height)),
      fourcc_(IsKnown(fourcc) ? fourcc : kNdiFourCC_BGRA), unit_(IsYuv(fourcc_) ? 2 : 1) {
    // Rounds up to whole units: a width of 5 with unit 2 becomes 6 pixels, so the stride is 12
    // bytes.
    const int paddedWidth = (width_ + unit_ - 1) / unit_ * unit_;
    stride_ = paddedWidth * BytesPerPixel();
    const size_t plane = size_t(stride_) * size_t(height_);
    const size_t alpha = fourcc_ == kNdiFourCC_UYVA ? size_t(width_) * size_t(height_) : 0;
    // The fill with 255 is what makes the UYVA alpha plane opaque; later writes touch only the
    // packed rows in front of it.
    base_.assign(plane + alpha, 255);

    // Every bar row is the same, as is every ramp row: pack one of each and copy.
    const int barsHeight = height_ - height_ / 6;
    std::vector<Rgb> row(static_cast<size_t>(paddedWidth));
    std::vector<uint8_t> barRow(static_cast<size_t>(stride_)), rampRow(barRow.size());
    for (int x = 0; x < paddedWidth; ++x) {
        const int xs = std::min(x, width_ - 1); // padding repeats the last pixel
        // xs stays below width_, so the index stays below 7. At width 1920, pixel 274 gives 1918 /
        // 1920 = 0 and pixel 275 gives 1925 / 1920 = 1, where the second bar starts.
        row[size_t(x)] = kBars[size_t(xs) * kBars.size() / size_t(width_)];
    }
    PackRow(row.data(), paddedWidth, fourcc_, barRow.data());
    for (int x = 0; x < paddedWidth; ++x) {
        const int xs = std::min(x, width_ - 1);
        // The ramp runs from 0 at the left to 255 at the last pixel. A width of 1 would divide by
        // zero, so it gets 0.
        const auto v = uint8_t(width_ > 1 ? xs * 255 / (width_ - 1) : 0);
        row[size_t(x)] = {v, v, v};
    }
    PackRow(row.data(), paddedWidth, fourcc_, rampRow.data());
    for (int y = 0; y < height_; ++y) {
        const auto& src = y < barsHeight ? barRow : rampRow;
        std::memcpy(base_.data() + size_t(y) * size_t(stride_), src.data(), src.size());
    }
    frame_ = base_;

    // An eighth of the shorter side: 135 at 1920x1080, widened to 136 for UYVY. The limits below
    // keep the box within the row and the bars, so the ramp is never covered.
    const int side = std::max(unit_, std::min(width_, height_) / 8);
    box_.width = std::min((side + unit_ - 1) / unit_ * unit_, paddedWidth);
    box_.height = std::min(side, barsHeight);
    box_.y = (barsHeight - box_.height) / 2;
}

int TestPattern::BytesPerPixel() const {
    return IsYuv(fourcc_) ? 2 : 4;
}

// Needs the position the box was last drawn at, so Render must call it before changing box_.x.
void TestPattern::RestoreBox(const Box& box) {
    const size_t offset = size_t(box.x) * size_t(BytesPerPixel());
    const size_t bytes = size_t(box.width) * size_t(BytesPerPixel());
    for (int y = box.y; y < box.y + box.height; ++y) {
        const size_t row = size_t(y) * size_t(stride_) + offset;
        std::memcpy(frame_.data() + row, base_.data() + row, bytes);
    }
}

void TestPattern::DrawBox(const Box& box) {
    std::vector<Rgb> white(size_t(box.width), kBoxColour);
    std::vector<uint8_t> packed(size_t(box.width) * size_t(BytesPerPixel()));
    PackRow(white.data(), box.width, fourcc_, packed.data());
    const size_t offset = size_t(box.x) * size_t(BytesPerPixel());
    for (int y = box.y; y < box.y + box.height; ++y)
        std::memcpy(frame_.data() + size_t(y) * size_t(stride_) + offset, packed.data(),
                    packed.size());
}

void TestPattern::RenderBlack() {
    const int paddedWidth = stride_ / BytesPerPixel();
    std::vector<Rgb> black(size_t(paddedWidth), Rgb{0, 0, 0});
    std::vector<uint8_t> packed(static_cast<size_t>(stride_));
    PackRow(black.data(), paddedWidth, fourcc_, packed.data());
    for (int y = 0; y < height_; ++y)
        std::memcpy(frame_.data() + size_t(y) * size_t(stride_), packed.data(), packed.size());
    black_ = true;
    rendered_ = true;
}

void TestPattern::Render(uint64_t frameNumber) {
    if (black_) {
        // The packed rows only: the alpha plane was left as it was.
        std::memcpy(frame_.data(), base_.data(), size_t(height_) * size_t(stride_));
        black_ = false;
        // The copy has already removed the old box, so there is nothing to restore.
        boxDrawn_ = false;
    }
    rendered_ = true;
    if (boxDrawn_) RestoreBox(box_);
    // Positions in units of `unit_` pixels; a step smaller than the range guarantees
    // that the next frame's box is elsewhere whenever it can move at all.
    const uint64_t units = uint64_t(stride_ / BytesPerPixel() / unit_);
    // The number of places the box can start. For 1920 BGRA pixels and a box of 135 this is 1786,
    // and the step is 13.
    const uint64_t range = units - uint64_t(box_.width / unit_) + 1;
    const uint64_t step = std::max<uint64_t>(1, range / 128);
    // Taking the remainder first keeps the product small for huge frame numbers. With range 1786
    // and step 13, frame 1 is at 13, frame 137 at 1781, and frame 138 wraps from 1794 to 8.
    box_.x = int((frameNumber % range) * step % range) * unit_;
    DrawBox(box_);
    boxDrawn_ = true;
}

} // namespace tessaly::tools
