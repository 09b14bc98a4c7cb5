// SPDX-License-Identifier: Apache-2.0
#include "draw/yuv_rows.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaly::meter {

namespace {

// The terms of the 4:2:2 to RGB formulas, one double per byte value:
//   blue  = y' + Kb * u'
//   green = y' - Kg * v' - 0.213 * u'
//   red   = y' + 1.793 * v'
// with y' = 1.164 * (Y - 16), u' = U - 128, v' = V - 128. Each product is rounded once, in the
// table as in the formula, and the sums are taken in the formula's order, so the results are
// the same doubles as the formula's to the last bit.
constexpr double kLumaFactor = 1.164;
constexpr double kGreenUFactor = 0.213;
constexpr double kRedVFactor = 1.793;

// Kb and Kg: half size uses slightly different factors from full size.
struct YuvFactors {
    double kb, kg;
};
constexpr YuvFactors kFullFactors{2.112, 0.533};
constexpr YuvFactors kHalfFactors{2.115, 0.534};

struct YuvTerms {
    double y[256];
    double blueU[256];
    double greenV[256];
    double greenU[256];
    double redV[256];

    explicit YuvTerms(const YuvFactors& f) {
        for (int i = 0; i < 256; ++i) {
            y[i] = kLumaFactor * (i - 16);
            blueU[i] = f.kb * (i - 128);
            greenV[i] = f.kg * (i - 128);
            greenU[i] = kGreenUFactor * (i - 128);
            redV[i] = kRedVFactor * (i - 128);
        }
    }
};

const YuvTerms& HalfTerms() {
    static const YuvTerms terms(kHalfFactors);
    return terms;
}
const YuvTerms& FullTerms() {
    static const YuvTerms terms(kFullFactors);
    return terms;
}

// Limited to 0..255, then truncated. Truncating first gives the same byte for every value the
// formulas can reach (|v| < 1000), and integer limits are cheaper.
inline std::uint8_t ToByte(double v) {
    const int i = int(v);
    return std::uint8_t(i < 0 ? 0 : (i > 255 ? 255 : i));
}

inline void YuvPixel(const YuvTerms& t, double y, unsigned u, unsigned v, std::uint8_t* out) {
    out[0] = ToByte(y + t.blueU[u]);
    out[1] = ToByte(y - t.greenV[v] - t.greenU[u]);
    out[2] = ToByte(y + t.redV[v]);
}

#if defined(__SSE2__)
// Two neighbouring picture pixels at once, from their y' and their U and V terms (low lane the
// first pixel). The same double operations as YuvPixel, two lanes wide; converting truncates, and
// the two saturating packs then limit to 0..255. Writes 7 bytes: the caller has a pixel after
// these two, whose first byte it writes later.
inline void TwoPixels(__m128d y, __m128d blueU, __m128d greenV, __m128d greenU, __m128d redV,
                      std::uint8_t* out) {
    const __m128i b = _mm_cvttpd_epi32(_mm_add_pd(y, blueU));
    const __m128i g = _mm_cvttpd_epi32(_mm_sub_pd(_mm_sub_pd(y, greenV), greenU));
    const __m128i r = _mm_cvttpd_epi32(_mm_add_pd(y, redV));
    const __m128i bg = _mm_unpacklo_epi32(b, g);                   // b0 g0 b1 g1
    const __m128i r0 = _mm_unpacklo_epi32(r, _mm_setzero_si128()); // r0 0 r1 0
    const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(bg, r0), _mm_unpackhi_epi64(bg, r0));
    const __m128i bytes = _mm_packus_epi16(words, words); // b0 g0 r0 0 b1 g1 r1 0
    const int first = _mm_cvtsi128_si32(bytes);
    const int second = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
    std::memcpy(out, &first, 4);
    std::memcpy(out + 3, &second, 4);
}
#endif

} // namespace

void UyvyRowFull(const std::uint8_t* src, int width, std::uint8_t* out) {
    const YuvTerms& t = FullTerms();
    int i = 0;
#if defined(__SSE2__)
    for (; i + 2 < width; i += 2, src += 4, out += 6) {
        const unsigned u = src[0], v = src[2];
        TwoPixels(_mm_set_pd(t.y[src[3]], t.y[src[1]]), _mm_set1_pd(t.blueU[u]),
                  _mm_set1_pd(t.greenV[v]), _mm_set1_pd(t.greenU[u]), _mm_set1_pd(t.redV[v]), out);
    }
#endif
    for (; i < width; i += 2, src += 4, out += 6) {
        YuvPixel(t, t.y[src[1]], src[0], src[2], out);
        if (i + 1 < width) YuvPixel(t, t.y[src[3]], src[0], src[2], out + 3);
    }
}

void UyvyRowReduced(const std::uint8_t* src, int width, int step, std::uint8_t* out) {
    const YuvTerms& t = HalfTerms();
    const std::ptrdiff_t groupStep = std::ptrdiff_t(step) * 2; // bytes between used groups
    int i = 0;
#if defined(__SSE2__)
    for (; i + 2 < width; i += 2, src += 2 * groupStep, out += 6) {
        const std::uint8_t* next = src + groupStep;
        TwoPixels(_mm_set_pd(t.y[next[1]], t.y[src[1]]),
                  _mm_set_pd(t.blueU[next[0]], t.blueU[src[0]]),
                  _mm_set_pd(t.greenV[next[2]], t.greenV[src[2]]),
                  _mm_set_pd(t.greenU[next[0]], t.greenU[src[0]]),
                  _mm_set_pd(t.redV[next[2]], t.redV[src[2]]), out);
    }
#endif
    for (; i < width; ++i, src += groupStep, out += 3)
        YuvPixel(t, t.y[src[1]], src[0], src[2], out);
}

void CopyRow32(const std::uint8_t* src, int width, int step, std::uint8_t* out) {
    if (step == 1) {
        std::memcpy(out, src, std::size_t(width) * 4);
        return;
    }
    const std::ptrdiff_t pixelStep = std::ptrdiff_t(step) * 4;
    for (int i = 0; i < width; ++i, src += pixelStep, out += 4)
        std::memcpy(out, src, 4);
}

} // namespace tessaly::meter
