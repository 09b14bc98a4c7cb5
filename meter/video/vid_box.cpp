#include "meter/video/vid_box.h"

#include "platform/ndi/ndi_runtime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaly::meter {

namespace {

constexpr std::uint32_t kUyvy = kNdiFourCC_UYVY;
constexpr std::uint32_t kUyva = kNdiFourCC_UYVA; // the alpha plane is not read

// The terms of the 4:2:2 to RGB formulas, one double per byte value:
//   blue  = y' + Kb * u'
//   green = y' - Kg * v' - 0.213 * u'
//   red   = y' + 1.793 * v'
// with y' = 1.164 * (Y - 16), u' = U - 128, v' = V - 128. Each product is rounded once, in the
// table as in the formula, and the sums are taken in the formula's order, so the results are
// the same doubles as the formula's to the last bit.
struct YuvTerms {
    double y[256];
    double blueU[256];
    double greenV[256];
    double greenU[256];
    double redV[256];

    YuvTerms(double kb, double kg) {
        for (int i = 0; i < 256; ++i) {
            y[i] = 1.164 * (i - 16);
            blueU[i] = kb * (i - 128);
            greenV[i] = kg * (i - 128);
            greenU[i] = 0.213 * (i - 128);
            redV[i] = 1.793 * (i - 128);
        }
    }
};

// Half size uses slightly different factors from full size.
const YuvTerms& HalfTerms() {
    static const YuvTerms terms(2.115, 0.534);
    return terms;
}
const YuvTerms& FullTerms() {
    static const YuvTerms terms(2.112, 0.533);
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

// Full size: two picture pixels per U, Y0, V, Y1 group; an odd last pixel uses the first half of
// its group.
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

// Reduced: one picture pixel from U, Y0, V of every (step / 2)-th group.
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

// 4-byte pixels copied unchanged, every step-th one.
void CopyRow32(const std::uint8_t* src, int width, int step, std::uint8_t* out) {
    if (step == 1) {
        std::memcpy(out, src, std::size_t(width) * 4);
        return;
    }
    const std::ptrdiff_t pixelStep = std::ptrdiff_t(step) * 4;
    for (int i = 0; i < width; ++i, src += pixelStep, out += 4)
        std::memcpy(out, src, 4);
}

} // namespace

bool VidBox::Initialise(int clientHeight) {
    if (!HasBuffer()) {
        try {
            for (auto& buffer : m_pictureBuffer)
                buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kPictureBufferBytes);
        } catch (const std::bad_alloc&) {
            for (auto& buffer : m_pictureBuffer)
                buffer.reset();
        }
    }
    m_tallyState.store(0, std::memory_order_relaxed);
    m_borderWidth.store(std::max(2, clientHeight / 64), std::memory_order_relaxed);
    return HasBuffer();
}

bool VidBox::ClassifyAspect(float aspect) {
    const int previous = m_aspectClass.load(std::memory_order_relaxed);
    if (aspect == m_tallAspect) {
        m_aspectClass.store(2, std::memory_order_relaxed);
        return previous != 2;
    }
    if (aspect == m_wideAspect) {
        m_aspectClass.store(0, std::memory_order_relaxed);
        return false;
    }
    // NaN differs from every ratio, itself included, so each such frame fills again.
    const bool fill = previous != 1 || m_lastAspect.load(std::memory_order_relaxed) != aspect;
    m_lastAspect.store(aspect, std::memory_order_relaxed);
    m_aspectClass.store(1, std::memory_order_relaxed);
    return fill;
}

void VidBox::Publish() {
    back_ = latest_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndexMask;
}

int VidBox::ConvertFrame(const std::uint8_t* data, int width, int height, int lineStride,
                         std::uint32_t fourcc, float aspect) {
    if (!HasBuffer() || data == nullptr || width <= 0 || height <= 0) return 0;
    const bool yuv = fourcc == kUyvy || fourcc == kUyva;
    const std::int64_t minStride =
        yuv ? (std::int64_t(width) + 1) / 2 * 4 : std::int64_t(width) * 4;
    if (lineStride < minStride) return 0;

    // Size: halved above 640 pixels, and halved again while the picture would not fit.
    const int bytesPerPixel = yuv ? 3 : 4;
    int step = width > kHalfSizeAbove ? 2 : 1;
    while (std::int64_t(width / step) * (height / step) * bytesPerPixel >
           std::int64_t(kPictureBufferBytes))
        step *= 2;
    const int w = width / step;
    const int h = height / step;
    if (w == 0 || h == 0) return 0;

    if (aspect <= 0.0f) aspect = float(width) / float(height); // square pixels; NaN stays
    const bool fill = ClassifyAspect(aspect);

    Slot& slot = m_pictureInfo[back_];
    std::uint8_t* out = m_pictureBuffer[back_].get();
    const std::ptrdiff_t rowStep = std::ptrdiff_t(lineStride) * step;
    const std::size_t outRow = std::size_t(w) * std::size_t(bytesPerPixel);
    for (int row = 0; row < h; ++row, data += rowStep, out += outRow) {
        if (!yuv)
            CopyRow32(data, w, step, out);
        else if (step == 1)
            UyvyRowFull(data, w, out);
        else
            UyvyRowReduced(data, w, step, out);
    }
    slot.info = {w, -h, std::uint16_t(bytesPerPixel * 8)};
    slot.aspectClass = m_aspectClass.load(std::memory_order_relaxed);
    slot.lastAspect = m_lastAspect.load(std::memory_order_relaxed);

    Publish();
    m_pictureReady.store(true, std::memory_order_release);
    // After the publication: a paint that takes this request also takes this picture (or a
    // newer one), so the fill is never spent on an older picture of the previous shape.
    if (fill) m_clearPending.store(true, std::memory_order_release);
    return bytesPerPixel * 8;
}

bool VidBox::LoadPicture(const std::uint8_t* bytes, int width, int height, int bitsPerPixel) {
    if (!HasBuffer() || bytes == nullptr || width <= 0 || height <= 0) return false;
    if (bitsPerPixel != 24 && bitsPerPixel != 32) return false;
    const std::int64_t size = std::int64_t(width) * height * (bitsPerPixel / 8);
    if (size > std::int64_t(kPictureBufferBytes)) return false;
    // The window thread's own slot: the capture thread never touches it.
    Slot& slot = m_pictureInfo[front_];
    std::memcpy(m_pictureBuffer[front_].get(), bytes, std::size_t(size));
    slot.info = {width, -height, std::uint16_t(bitsPerPixel)};
    slot.aspectClass = m_aspectClass.load(std::memory_order_relaxed);
    slot.lastAspect = m_lastAspect.load(std::memory_order_relaxed);
    m_pictureReady.store(true, std::memory_order_release);
    return true;
}

VidRect VidBox::Destination(const Slot& slot, int right, int bottom) {
    switch (slot.aspectClass) {
    case 0:
        return {0, 0, right, bottom};
    case 2: {
        const int width = (right * 81) >> 8; // (9/16)^2 of the width
        return {(right - width) >> 1, 0, width, bottom};
    }
    default:
        break;
    }
    const float e = slot.lastAspect;
    const float f = m_wideAspect;
    // A ratio that is not a positive number has no shape to fit: the whole box (a NaN would
    // otherwise be converted to an integer, which has no defined result).
    if (!(e > 0.0f) || std::isinf(e)) return {0, 0, right, bottom};
    if (f > e) {
        const int width = int(e * float(right) / f);
        return {(right - width) >> 1, 0, width, bottom};
    }
    const int height = int(f * float(bottom) / e);
    return {0, (bottom - height) >> 1, right, height};
}

VidDrawPlan VidBox::DrawItem(int right, int bottom) {
    VidDrawPlan plan;
    // The fill request first, then the picture: a request is only visible once its picture is
    // published, so the picture taken below is at least as new as the one that asked.
    plan.fillClear = m_clearPending.exchange(false, std::memory_order_acq_rel);
    plan.clearColour = m_clearColour;

    if (latest_.load(std::memory_order_acquire) & kFresh)
        front_ = latest_.exchange(front_, std::memory_order_acq_rel) & kIndexMask;

    const Slot& slot = m_pictureInfo[front_];
    if (m_pictureReady.load(std::memory_order_acquire) && slot.info.bitsPerPixel != 0) {
        plan.picture = true;
        plan.info = slot.info;
        plan.bytes = m_pictureBuffer[front_].get();
        plan.destination = Destination(slot, right, bottom);
    }

    const std::int32_t tally = m_tallyState.load(std::memory_order_relaxed);
    if (tally != 0) {
        plan.border = true;
        plan.borderColour = tally == 2 ? VidColour{0, 255, 0} : VidColour{255, 0, 0};
        plan.borderWidth = m_borderWidth.load(std::memory_order_relaxed);
    }
    return plan;
}

} // namespace tessaly::meter
