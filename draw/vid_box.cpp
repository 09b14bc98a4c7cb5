// SPDX-License-Identifier: Apache-2.0
#include "draw/vid_box.h"

#include "draw/yuv_rows.h"
#include "platform/ndi/ndi_runtime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tessaly::meter {

namespace {

constexpr std::uint32_t kUyvy = kNdiFourCC_UYVY;
constexpr std::uint32_t kUyva = kNdiFourCC_UYVA; // the alpha plane is not read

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
    ReduceForPaint(slot, m_pictureBuffer[back_].get());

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
    slot.reducedWidth = slot.reducedHeight = 0;
    slot.aspectClass = m_aspectClass.load(std::memory_order_relaxed);
    slot.lastAspect = m_lastAspect.load(std::memory_order_relaxed);
    m_pictureReady.store(true, std::memory_order_release);
    return true;
}

void VidBox::SetPaintSize(int right, int bottom) {
    if (right <= 0 || bottom <= 0) right = bottom = 0;
    m_paintSize.store(std::int64_t(right) << 32 | std::uint32_t(bottom), std::memory_order_relaxed);
}

void VidBox::ReduceForPaint(Slot& slot, const std::uint8_t* bytes) {
    slot.reducedWidth = slot.reducedHeight = 0;
    const std::int64_t size = m_paintSize.load(std::memory_order_relaxed);
    const int right = int(size >> 32), bottom = int(std::uint32_t(size));
    if (right <= 0 || bottom <= 0) return;
    // The picture before this one has not been painted: nobody is watching (a hidden or
    // minimised window), so the work would be thrown away. Should a paint come after all,
    // it averages this picture itself.
    if (latest_.load(std::memory_order_acquire) & kFresh) return;
    const VidRect d = Destination(slot, right, bottom);
    if (d.width <= 0 || d.height <= 0 || d.width > slot.info.width || d.height > slot.info.Rows())
        return; // nothing to show, or an enlargement: left to the painter
    try {
        slot.reduced.resize(std::size_t(d.width) * std::size_t(d.height));
        averager_.Reduce(bytes, slot.info.width, slot.info.Rows(), slot.info.BytesPerRow(),
                         slot.info.bitsPerPixel / 8, slot.reduced.data(), d.width, d.height,
                         d.width * 4);
    } catch (const std::bad_alloc&) {
        return; // the painter reduces it instead
    }
    slot.reducedWidth = d.width;
    slot.reducedHeight = d.height;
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
        if (slot.reducedWidth > 0 && slot.reducedWidth == plan.destination.width &&
            slot.reducedHeight == plan.destination.height)
            plan.reduced = slot.reduced.data();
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
