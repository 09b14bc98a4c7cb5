#include "meter/video/picture_scale.h"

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
    // taps beyond its own columns weighted 0: a loop of fixed length, which the processor
    // predicts, instead of one of 2 or 3 in an irregular pattern. The row is padded so the
    // last column's extra taps read zeros.
    int taps = 1;
    for (int x = 0; x < targetWidth; ++x)
        taps = std::max(taps, columnStart_[size_t(x) + 1] - columnStart_[size_t(x)]);
    tapWeights_.resize(size_t(targetWidth) * size_t(taps));
    for (int x = 0; x < targetWidth; ++x)
        for (int k = 0; k < taps; ++k)
            tapWeights_[size_t(x) * size_t(taps) + size_t(k)] =
                columnStart_[size_t(x)] + k < columnStart_[size_t(x) + 1] ? 1u : 0u;
    rowSums_.assign(rowBytes + size_t(taps) * size_t(bytesPerPixel) + 4, 0u);

    for (int y = 0; y < targetHeight; ++y) {
        const int row0 = int(int64_t(y) * sourceHeight / targetHeight);
        const int row1 = int(int64_t(y + 1) * sourceHeight / targetHeight);
        std::fill(rowSums_.begin(), rowSums_.begin() + std::ptrdiff_t(rowBytes), 0u);
        for (int r = row0; r < row1; ++r) {
            const std::uint8_t* p = source + int64_t(r) * sourceStride;
            std::uint32_t* sum = rowSums_.data();
            for (size_t i = 0; i < rowBytes; ++i)
                sum[i] += p[i];
        }
        std::uint32_t* out = reinterpret_cast<std::uint32_t*>(
            reinterpret_cast<std::uint8_t*>(target) + int64_t(y) * targetStride);
        const float invRows = 1.0f / float(row1 - row0);
        const std::uint32_t* weights = tapWeights_.data();
        for (int x = 0; x < targetWidth; ++x, weights += taps) {
            const int c0 = columnStart_[size_t(x)], c1 = columnStart_[size_t(x) + 1];
            const std::uint32_t* p = rowSums_.data() + size_t(c0) * size_t(bytesPerPixel);
            const float scale = invRows / float(c1 - c0);
#if defined(__SSE2__)
            // Blue, green and red (and a fourth lane, ignored) side by side in one register;
            // the row is padded, so the fourth lane of the last pixel reads a zero.
            __m128i sum = _mm_setzero_si128();
            for (int k = 0; k < taps; ++k, p += bytesPerPixel) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i w = _mm_set1_epi32(int(weights[k]) * -1); // all ones or zero
                sum = _mm_add_epi32(sum, _mm_and_si128(v, w));
            }
            const __m128 mean =
                _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sum), _mm_set1_ps(scale)), _mm_set1_ps(0.5f));
            alignas(16) std::int32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_cvttps_epi32(mean));
            const std::uint32_t b = std::uint32_t(lanes[0]), g = std::uint32_t(lanes[1]),
                                r = std::uint32_t(lanes[2]);
#else
            std::uint32_t sb = 0, sg = 0, sr = 0;
            for (int k = 0; k < taps; ++k, p += bytesPerPixel) {
                sb += p[0] * weights[k];
                sg += p[1] * weights[k];
                sr += p[2] * weights[k];
            }
            const std::uint32_t b = std::uint32_t(float(sb) * scale + 0.5f),
                                g = std::uint32_t(float(sg) * scale + 0.5f),
                                r = std::uint32_t(float(sr) * scale + 0.5f);
#endif
            out[x] = 0xff000000u | (r << 16) | (g << 8) | b;
        }
    }
}

} // namespace tessaly::meter
