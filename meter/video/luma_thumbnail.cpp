/*
 * Reduces one received frame to a small grid of luma bytes, reading only the sampled pixels. The
 * format code is first mapped to a memory layout, which decides the shortest acceptable stride,
 * the byte offset of each sampled column and whether luma is read directly or computed from
 * colour. Column offsets are worked out once and reused for every sampled row. A separate helper
 * turns a format code into printable text.
 */
#include "meter/video/luma_thumbnail.h"

#include <cstddef>

#include "platform/ndi/ndi_runtime.h"

namespace tessaly::meter {

namespace {

enum class Layout { Uyvy, Bgr32, Rgb32, Planar, Unknown };

Layout LayoutOf(std::uint32_t fourcc) {
    switch (fourcc) {
    case kNdiFourCC_UYVY:
    case kNdiFourCC_UYVA: // the alpha plane follows the UYVY rows
        return Layout::Uyvy;
    case kNdiFourCC_BGRA:
    case kNdiFourCC_BGRX:
        return Layout::Bgr32;
    case kNdiFourCC_RGBA:
    case kNdiFourCC_RGBX:
        return Layout::Rgb32;
    case kFourCCNv12:
    case kFourCCI420:
    case kFourCCYv12: // luma plane first, one byte a pixel
        return Layout::Planar;
    default:
        return Layout::Unknown;
    }
}

// BT.709 weights in 256ths (54 + 183 + 19 = 256), rounded.
std::uint8_t RgbLuma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The weights add up to 256, so white gives (65280 + 128) >> 8 = 255 and the result always
    // fits a byte.
    return std::uint8_t((54u * r + 183u * g + 19u * b + 128u) >> 8);
}

} // namespace

bool MakeLumaThumbnail(const std::uint8_t* data, int width, int height, int lineStride,
                       std::uint32_t fourcc, LumaThumbnail& out) {
    // Emptied before the checks, so a refused frame leaves Count() at 0; the old luma bytes stay
    // but no longer count.
    out.columns = out.rows = 0;
    const Layout layout = LayoutOf(fourcc);
    if (layout == Layout::Unknown || data == nullptr || width <= 0 || height <= 0) return false;
    // UYVY stores pixels in pairs of 4 bytes, so an odd width rounds up: 5 pixels need 12 bytes.
    const std::int64_t minStride = layout == Layout::Uyvy     ? (std::int64_t(width) + 1) / 2 * 4
                                   : layout == Layout::Planar ? std::int64_t(width)
                                                              : std::int64_t(width) * 4;
    if (lineStride < minStride) return false;

    const int columns = width < LumaThumbnail::kMaxColumns ? width : LumaThumbnail::kMaxColumns;
    const int rows = height < LumaThumbnail::kMaxRows ? height : LumaThumbnail::kMaxRows;
    // Byte offsets of the sampled pixels within a row, once per frame.
    std::array<std::size_t, LumaThumbnail::kMaxColumns> offset{};
    for (int c = 0; c < columns; ++c) {
        // Centre of column c: at width 1920 the samples fall on 12, 36, up to 1908. At 80 pixels
        // or fewer this gives x = c, every pixel once.
        const std::size_t x = std::size_t((2 * std::int64_t(c) + 1) * width / (2 * columns));
        switch (layout) {
        case Layout::Uyvy: // U Y0 V Y1
            // Pixel 13 is the second of pair 6: 24 + 1 + 2 = byte 27, its Y1.
            offset[std::size_t(c)] = x / 2 * 4 + 1 + (x & 1) * 2;
            break;
        case Layout::Planar:
            offset[std::size_t(c)] = x;
            break;
        default:
            offset[std::size_t(c)] = x * 4;
            break;
        }
    }
    // Samples are packed without gaps, so row r starts at r * columns, not r * kMaxColumns.
    std::uint8_t* o = out.luma.data();
    // Rows from both fields in turn: an interlaced picture whose one field still moves is
    // not frozen.
    const int cell = height / rows;
    for (int r = 0; r < rows; ++r) {
        // At height 1080 a cell is 24 rows, giving rows 12, 37, 60, 85. The even half-cell plus at
        // most 1 stays inside the cell, so y never passes the last row.
        const std::int64_t y =
            std::int64_t(r) * height / rows + (cell / 2 & ~1) + (cell >= 2 ? (r & 1) : 0);
        const std::uint8_t* row = data + std::ptrdiff_t(y) * lineStride;
        for (int c = 0; c < columns; ++c) {
            const std::uint8_t* p = row + offset[std::size_t(c)];
            switch (layout) {
            case Layout::Bgr32:
                *o++ = RgbLuma(p[2], p[1], p[0]);
                break;
            case Layout::Rgb32:
                *o++ = RgbLuma(p[0], p[1], p[2]);
                break;
            default:
                *o++ = *p;
                break;
            }
        }
    }
    out.columns = columns;
    out.rows = rows;
    out.limitedRange = layout == Layout::Uyvy || layout == Layout::Planar;
    return true;
}

std::array<char, 5> FourCCText(std::uint32_t fourcc) {
    std::array<char, 5> text{};
    for (int i = 0; i < 4; ++i) {
        const char c = char((fourcc >> (8 * i)) & 0xff);
        // Lowest byte first; one unprintable byte replaces the whole text. The fifth char stays 0
        // as terminator.
        if (c < ' ' || c > '~') return {'?', 0, 0, 0, 0};
        text[std::size_t(i)] = c;
    }
    return text;
}

} // namespace tessaly::meter
