// A small grid of luma samples taken from a received picture, for judging whether the
// picture is frozen or black without converting it. Capture thread; no allocation.
#pragma once

#include <array>
#include <cstdint>

namespace tessaly::meter {

// Planar formats a vendor runtime may hand over besides the runtime's own six.
constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
           std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}
inline constexpr std::uint32_t kFourCCNv12 = FourCC('N', 'V', '1', '2');
inline constexpr std::uint32_t kFourCCI420 = FourCC('I', '4', '2', '0');
inline constexpr std::uint32_t kFourCCYv12 = FourCC('Y', 'V', '1', '2');

struct LumaThumbnail {
    // At most this many samples a row and a column: enough for a mean difference and a
    // share of dark pixels to a tenth of a percent, cheap enough to take at every frame.
    static constexpr int kMaxColumns = 80;
    static constexpr int kMaxRows = 45;

    int columns = 0;
    int rows = 0;
    // Luma codes as the picture carries them: 16 to 235 for YUV (limited range), 0 to 255
    // for RGB (luma from BT.709 weights).
    bool limitedRange = false;
    std::array<std::uint8_t, kMaxColumns * kMaxRows> luma{};

    int Count() const { return columns * rows; }
};

// The samples at the centres of an even grid over the picture. False (and an empty
// thumbnail) for an unknown format, a null picture or a stride too short for the width.
bool MakeLumaThumbnail(const std::uint8_t* data, int width, int height, int lineStride,
                       std::uint32_t fourcc, LumaThumbnail& out);

// Four letters of a format code ("UYVY"); "?" for codes that are not printable.
std::array<char, 5> FourCCText(std::uint32_t fourcc);

} // namespace tessaly::meter
