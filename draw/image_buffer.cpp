// SPDX-License-Identifier: Apache-2.0
#include "draw/image_buffer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace tessaly::meter {

namespace {

// Holds a picture as one packed block of bytes, top row first, and fills, draws and copies it.
// LoadFromResource and CreateBlank both empty the buffer, check and allocate, and set the sizes
// last, so a failed allocation leaves an empty picture. Drawing and blitting work on 32-bit pixels
// and quietly do nothing on an empty picture or another depth, while access to single pixels
// throws instead. Store and Load are the one place that fixes the byte order.
constexpr std::int64_t kMaxBytes = std::numeric_limits<std::int32_t>::max();

void Store(std::uint8_t* at, Bgra pixel) {
    at[0] = pixel.b;
    at[1] = pixel.g;
    at[2] = pixel.r;
    at[3] = pixel.a;
}

// Filled by position, so it relies on Bgra declaring its members in the order b, g, r, a.
Bgra Load(const std::uint8_t* at) {
    return {at[0], at[1], at[2], at[3]};
}

} // namespace

// Swapping with a temporary gives the memory back, which clear() would not do. fill_ is left as it
// was.
void ImageBuffer::MakeEmpty() {
    std::vector<std::uint8_t>().swap(pixels_);
    width_ = height_ = byteSize_ = bitsPerPixel_ = 0;
    loaded_ = false;
}

bool ImageBuffer::LoadFromResource(const std::optional<ResourceBitmap>& resource) {
    // A missing resource returns before MakeEmpty, so the previous picture survives; the later
    // failures leave the buffer empty.
    if (!resource) return false;
    MakeEmpty();
    // Rows carry no padding: 10 x 10 at 24 bits is 2400 / 8 = 300 bytes.
    const std::int64_t bytes =
        std::int64_t{resource->width} * resource->height * resource->bitsPerPixel / 8;
    if (resource->width < 0 || resource->height < 0 || resource->bitsPerPixel <= 0 ||
        bytes > kMaxBytes)
        return false;
    try {
        pixels_.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        MakeEmpty();
        return false;
    }
    const auto read = std::min(resource->bits.size(), pixels_.size());
    // Too few bits reject the whole picture; surplus bytes after the last pixel are ignored.
    if (read != pixels_.size()) {
        MakeEmpty();
        return false;
    }
    std::copy_n(resource->bits.begin(), read, pixels_.begin());
    width_ = resource->width;
    height_ = resource->height;
    bitsPerPixel_ = resource->bitsPerPixel;
    // Fits an int because bytes was checked against kMaxBytes.
    byteSize_ = static_cast<int>(bytes);
    loaded_ = true;
    return true;
}

bool ImageBuffer::CreateBlank(int width, int height, std::uint8_t alpha) {
    // Set before the checks, so the new alpha is remembered even when the call fails.
    fill_ = {0, 0, 0, alpha};
    MakeEmpty();
    const std::int64_t bytes = std::int64_t{width} * height * 4;
    if (width < 0 || height < 0 || bytes > kMaxBytes) return false;
    try {
        pixels_.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        MakeEmpty();
        return false;
    }
    for (std::size_t i = 0; i < pixels_.size(); i += 4)
        Store(&pixels_[i], fill_);
    width_ = width;
    height_ = height;
    byteSize_ = static_cast<int>(bytes);
    bitsPerPixel_ = 32;
    loaded_ = true;
    return true;
}

void ImageBuffer::DrawColourBars() {
    if (byteSize_ == 0 || bitsPerPixel_ != 32) return;
    static constexpr std::array<Bgra, 8> kBars = {RgbOpaque(255, 255, 255), RgbOpaque(190, 185, 0),
                                                  RgbOpaque(0, 181, 189),   RgbOpaque(0, 173, 0),
                                                  RgbOpaque(198, 0, 191),   RgbOpaque(204, 0, 0),
                                                  RgbOpaque(0, 0, 191),     RgbOpaque(0, 0, 0)};
    constexpr Bgra kBand = RgbOpaque(204, 0, 0);
    const int barWidth = width_ / 8;
    // The upper three quarters, rounded down, show bars: a height of 270 gives 810 / 4 = 202 rows,
    // and the 68 below are the red band.
    const auto barRows = static_cast<int>(std::int64_t{3} * height_ / 4);
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * 4;
    // Columns past the eighth bar (width not a multiple of 8) continue the last bar, so the
    // whole picture is painted.
    std::vector<std::uint8_t> barRow(rowBytes), bandRow(rowBytes);
    for (int x = 0; x < width_; ++x) {
        // At width 20 a bar is 2 wide, so columns 16 to 19 would be bars 8 and 9 and are held at
        // 7. Below width 8 a bar is 0 wide; the test avoids dividing by it and all columns take
        // the last bar.
        const int bar = barWidth > 0 ? std::min(x / barWidth, 7) : 7;
        Store(&barRow[static_cast<std::size_t>(x) * 4], kBars[static_cast<std::size_t>(bar)]);
        Store(&bandRow[static_cast<std::size_t>(x) * 4], kBand);
    }
    for (int y = 0; y < height_; ++y)
        std::memcpy(&pixels_[static_cast<std::size_t>(y) * rowBytes],
                    (y < barRows ? barRow : bandRow).data(), rowBytes);
}

void ImageBuffer::SetOpaque() {
    if (byteSize_ == 0 || bitsPerPixel_ != 32) return;
    for (std::size_t i = 3; i < pixels_.size(); i += 4)
        pixels_[i] = 255;
}

// Copies the part of the picture that falls inside the target, alpha included and without
// blending. The target must be packed 32-bit rows; one too small for its stated size is left
// untouched.
void ImageBuffer::BlitTo(int x, int y, BlitPlacement placement, std::span<std::uint8_t> target,
                         int targetWidth, int targetHeight) const {
    if (byteSize_ == 0 || bitsPerPixel_ != 32 || !loaded_) return;
    if (targetWidth <= 0 || targetHeight <= 0) return;
    const std::int64_t tw = targetWidth, th = targetHeight, w = width_, h = height_;
    if (static_cast<std::int64_t>(target.size()) < tw * th * 4) return;

    // 64-bit so that no placement of valid sizes can overflow; division truncates toward zero.
    std::int64_t left = x, top = y;
    // Centred ignores x and y. CentredAboveBottom ignores x and takes y as the gap under the
    // picture: 284 x 30 in 640 x 360 with y = 10 lands at left 178, top 320. Otherwise x and y are
    // the top left corner.
    switch (placement) {
    case BlitPlacement::Centred:
        left = (tw - w) / 2;
        top = (th - h) / 2;
        break;
    case BlitPlacement::CentredAboveBottom:
        left = (tw - w) / 2;
        top = th - h - y;
        break;
    }

    // Clips to the target. A picture 6 wide centred in 4 has left = -1, so x0 = 0 and x1 = 4, and
    // copying starts at its column 1.
    const std::int64_t x0 = std::max<std::int64_t>(left, 0), x1 = std::min(left + w, tw);
    const std::int64_t y0 = std::max<std::int64_t>(top, 0), y1 = std::min(top + h, th);
    if (x0 >= x1 || y0 >= y1) return;
    const auto rowBytes = static_cast<std::size_t>(x1 - x0) * 4;
    for (std::int64_t row = y0; row < y1; ++row) {
        const auto from = static_cast<std::size_t>(((row - top) * w + (x0 - left)) * 4);
        const auto to = static_cast<std::size_t>((row * tw + x0) * 4);
        // memmove: a picture may be blitted into its own pixels.
        std::memmove(target.data() + to, pixels_.data() + from, rowBytes);
    }
}

// The bounds check behind Pixel and SetPixel; an empty picture or a depth other than 32 throws
// too.
std::size_t ImageBuffer::Offset(int x, int y) const {
    if (bitsPerPixel_ != 32 || byteSize_ == 0 || x < 0 || y < 0 || x >= width_ || y >= height_)
        throw std::out_of_range("pixel outside the picture");
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
            static_cast<std::size_t>(x)) *
           4;
}

Bgra ImageBuffer::Pixel(int x, int y) const {
    return Load(&pixels_[Offset(x, y)]);
}

void ImageBuffer::SetPixel(int x, int y, Bgra pixel) {
    Store(&pixels_[Offset(x, y)], pixel);
}

Bgra PixelIn(std::span<const std::uint8_t> pixels, int width, int height, int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height)
        throw std::out_of_range("pixel outside the target");
    const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)) *
                    4;
    // The stated size may promise more than the span holds: in 10 x 10 with 396 bytes, pixel (9,
    // 9) starts at 396 and throws.
    if (at + 4 > pixels.size()) throw std::out_of_range("pixel outside the target");
    return Load(&pixels[at]);
}

} // namespace tessaly::meter
