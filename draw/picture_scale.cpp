// SPDX-License-Identifier: Apache-2.0
#include "draw/picture_scale.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaly::meter {

void AreaAverager::Reduce(const std::uint8_t* source, int sourceWidth, int sourceHeight,
                          int sourceStride, int bytesPerPixel, std::uint32_t* target,
                          int targetWidth, int targetHeight, int targetStride) {
    if (!source || !target || targetWidth <= 0 || targetHeight <= 0 || targetWidth > sourceWidth ||
        targetHeight > sourceHeight || (bytesPerPixel != 3 && bytesPerPixel != 4))
        return;
    // Target column x covers source columns [start[x], start[x + 1]); every source column
    // belongs to exactly one target column. The same for rows.
    columnStart_.resize(size_t(targetWidth) + 1);
    for (int x = 0; x <= targetWidth; ++x)
        columnStart_[size_t(x)] = int(int64_t(x) * sourceWidth / targetWidth);
    // Rows first: the source rows of one target row are added up byte by byte (a loop
    // the compiler vectorises), so the column pass runs once per target row.
    const size_t rowBytes = size_t(sourceWidth) * size_t(bytesPerPixel);
    // Every target column reads the same number of taps (the widest column's), with the
    // taps beyond its own columns masked out: a loop of fixed length, which the processor
    // predicts, instead of one of 2 or 3 in an irregular pattern. The row is padded so the
    // last column's extra taps read zeros.
    int taps = 1;
    for (int x = 0; x < targetWidth; ++x)
        taps = std::max(taps, columnStart_[size_t(x) + 1] - columnStart_[size_t(x)]);
    tapMasks_.resize(size_t(targetWidth) * size_t(taps));
    columnScale_.resize(size_t(targetWidth));
    for (int x = 0; x < targetWidth; ++x) {
        const int width = columnStart_[size_t(x) + 1] - columnStart_[size_t(x)];
        for (int k = 0; k < taps; ++k)
            tapMasks_[size_t(x) * size_t(taps) + size_t(k)] = k < width ? ~0u : 0u;
        columnScale_[size_t(x)] = 1.0f / float(width);
    }
    rowSums_.resize(rowBytes + size_t(taps) * size_t(bytesPerPixel) + 4);
    std::fill(rowSums_.begin() + std::ptrdiff_t(rowBytes), rowSums_.end(), 0u);

    for (int y = 0; y < targetHeight; ++y) {
        const int row0 = int(int64_t(y) * sourceHeight / targetHeight);
        const int row1 = int(int64_t(y + 1) * sourceHeight / targetHeight);
        std::uint32_t* sum = rowSums_.data();
        {
            const std::uint8_t* p = source + int64_t(row0) * sourceStride;
            for (size_t i = 0; i < rowBytes; ++i)
                sum[i] = p[i];
        }
        for (int r = row0 + 1; r < row1; ++r) {
            const std::uint8_t* p = source + int64_t(r) * sourceStride;
            for (size_t i = 0; i < rowBytes; ++i)
                sum[i] += p[i];
        }
        std::uint32_t* out = reinterpret_cast<std::uint32_t*>(
            reinterpret_cast<std::uint8_t*>(target) + int64_t(y) * targetStride);
        const float invRows = 1.0f / float(row1 - row0);
        const std::uint32_t* masks = tapMasks_.data();
#if defined(__SSE2__)
        const __m128 rowScale = _mm_set1_ps(invRows);
        const __m128 half = _mm_set1_ps(0.5f);
#endif
        for (int x = 0; x < targetWidth; ++x, masks += taps) {
            const std::uint32_t* p =
                rowSums_.data() + size_t(columnStart_[size_t(x)]) * size_t(bytesPerPixel);
#if defined(__SSE2__)
            // Blue, green and red (and a fourth lane, ignored) side by side in one register;
            // the row is padded, so the fourth lane of the last pixel reads a zero. The first
            // tap always belongs to the column; the others count where their mask is set.
            __m128i total = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            for (int k = 1; k < taps; ++k) {
                const __m128i v =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k * bytesPerPixel));
                total = _mm_add_epi32(total, _mm_and_si128(v, _mm_set1_epi32(int(masks[k]))));
            }
            const __m128 scale = _mm_mul_ps(rowScale, _mm_set1_ps(columnScale_[size_t(x)]));
            const __m128i mean =
                _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(total), scale), half));
            // Means are 0..255: the two packs only narrow them to bytes b, g, r, (ignored).
            const __m128i words = _mm_packs_epi32(mean, mean);
            const std::uint32_t bgr =
                std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
            out[x] = 0xff000000u | (bgr & 0x00ffffffu);
#else
            std::uint32_t sb = 0, sg = 0, sr = 0;
            for (int k = 0; k < taps; ++k, p += bytesPerPixel) {
                sb += p[0] & masks[k];
                sg += p[1] & masks[k];
                sr += p[2] & masks[k];
            }
            const float scale = invRows * columnScale_[size_t(x)];
            const std::uint32_t b = std::uint32_t(float(sb) * scale + 0.5f),
                                g = std::uint32_t(float(sg) * scale + 0.5f),
                                r = std::uint32_t(float(sr) * scale + 0.5f);
            out[x] = 0xff000000u | (r << 16) | (g << 8) | b;
#endif
        }
    }
}

} // namespace tessaly::meter
