// SPDX-License-Identifier: Apache-2.0
// A picture of 32-bit blue-green-red-alpha pixels: the status pictures, the colour bars and the
// text ident are held in it and copied from it into the frame buffers of the alert sender.
// Nothing here needs Qt; drawing text into a picture lives in picture_text.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::meter {

// One pixel in memory order.
struct Bgra {
    std::uint8_t b = 0, g = 0, r = 0, a = 0;
    bool operator==(const Bgra&) const = default;
};

constexpr Bgra RgbOpaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {b, g, r, 255};
}

// Where BlitTo puts a picture in its target. The values are the historical mode numbers.
enum class BlitPlacement : int {
    Centred = 3,            // centred both ways; x and y are ignored
    CentredAboveBottom = 5, // centred across; y is the gap from the target's bottom edge
};

// What a picture "resource" yields when it loads. On this platform resources are built at
// start-up (rendered), so the loader is whatever builds them.
struct ResourceBitmap {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 32;
    std::vector<std::uint8_t> bits;
};

// The font used when text is drawn into a picture. A missing family falls back to a
// comparable sans-serif.
struct TextFont {
    std::string family = "Arial";
    int pixelHeight = 21;
    int weight = 700;
    bool antialiased = true;
};

class ImageBuffer {
public:
    // Takes width, height and depth from the resource and copies its pixels. False and nothing
    // changed when there is no resource; false and an empty picture (all sizes 0) when the
    // resource holds fewer bytes than its size needs or the array cannot be allocated.
    bool LoadFromResource(const std::optional<ResourceBitmap>& resource);

    // Replaces the picture by width x height pixels of black with the given alpha. False, and
    // an empty picture, when the size is negative or too large.
    bool CreateBlank(int width, int height, std::uint8_t alpha);

    // Paints eight vertical bars over the top three quarters and a red band below.
    void DrawColourBars();

    // Alpha 255 on every pixel of a 32-bit picture.
    void SetOpaque();

    // Copies the picture unchanged (no blending) into a target of targetWidth x targetHeight
    // 32-bit pixels, clipped to it. Copies nothing unless the picture is loaded, 32 bits per
    // pixel and not empty, or when the target span is smaller than its stated size.
    void BlitTo(int x, int y, BlitPlacement placement, std::span<std::uint8_t> target,
                int targetWidth, int targetHeight) const;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // 0 means there is no picture; such a picture is never drawn.
    int ByteSize() const { return byteSize_; }
    int BitsPerPixel() const { return bitsPerPixel_; }
    bool Loaded() const { return loaded_; }
    // The four bytes CreateBlank filled with.
    Bgra FillColour() const { return fill_; }

    std::span<std::uint8_t> Bytes() { return pixels_; }
    std::span<const std::uint8_t> Bytes() const { return pixels_; }

    // Pixel access for 32-bit pictures; throws std::out_of_range outside the picture.
    Bgra Pixel(int x, int y) const;
    void SetPixel(int x, int y, Bgra pixel);

    const std::optional<TextFont>& Font() const { return font_; }
    void SetFont(std::optional<TextFont> font) { font_ = std::move(font); }

private:
    void MakeEmpty();
    std::size_t Offset(int x, int y) const;

    int width_ = 0;
    int height_ = 0;
    int byteSize_ = 0;
    int bitsPerPixel_ = 0;
    Bgra fill_{};
    std::vector<std::uint8_t> pixels_;
    bool loaded_ = false;
    std::optional<TextFont> font_;
};

// Reads one pixel of a raw 32-bit target such as a sender frame; throws std::out_of_range
// outside it.
Bgra PixelIn(std::span<const std::uint8_t> pixels, int width, int height, int x, int y);

} // namespace tessaly::meter
