// SPDX-License-Identifier: Apache-2.0
// VidBox: the logic of the video box at the left of the meter's main window. The capture
// thread hands it each received video frame (ConvertFrame), which it reduces and converts into
// a small RGB picture (and, once it knows the box's size, averages down to its place in the box
// while the picture is still in the capture thread's cache); the window thread asks it what to
// paint (DrawItem) and executes that plan with its own painter. Nothing here needs Qt.
//
// The two threads share the picture through a lock-free triple buffer: the capture thread
// converts into a slot nobody reads and publishes it with one atomic exchange; the window
// thread takes the freshest published slot with another. A paint therefore never sees half a
// frame, and the description (size, depth, aspect) travels with the bytes it describes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "draw/picture_scale.h"

namespace tessaly::meter {

// The description of the picture in one buffer: rows from top to bottom (hence the negative
// height), packed without gaps; 24 bits = blue, green, red; 32 bits = blue, green, red, unused.
struct VidPictureInfo {
    std::int32_t width = 0;
    std::int32_t height = 0; // negative: rows stored top to bottom
    std::uint16_t bitsPerPixel = 0;
    int Rows() const { return -height; }
    int BytesPerRow() const { return width * (bitsPerPixel / 8); }
};

struct VidColour {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const VidColour&) const = default;
};

struct VidRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const VidRect&) const = default;
};

// What one paint of the box does, in order: an optional fill of the whole box, the picture
// stretched (with averaging) into its destination, then an optional tally outline of the whole
// box drawn over the picture's edge. The bytes stay valid until the next DrawItem.
struct VidDrawPlan {
    bool fillClear = false;
    VidColour clearColour;

    bool picture = false;
    VidRect destination;
    VidPictureInfo info;
    const std::uint8_t* bytes = nullptr;
    // The same picture already averaged down to the destination's size by the capture thread
    // (destination.width pixels of 0xffRRGGBB a row, no gaps), or null: then the painter
    // reduces or enlarges bytes itself.
    const std::uint32_t* reduced = nullptr;

    bool border = false;
    VidColour borderColour;
    int borderWidth = 0;
};

class VidBox {
public:
    // 4096 x 2160 x 4: the half-size picture of an 8192 x 4320 frame at 4 bytes a pixel.
    static constexpr std::size_t kPictureBufferBytes = 35389440;
    static constexpr int kHalfSizeAbove = 640; // frames wider than this are halved
    static constexpr int kSlots = 3;

    VidBox() = default;
    VidBox(const VidBox&) = delete;
    VidBox& operator=(const VidBox&) = delete;

    // Window thread, once at start-up, before the capture thread converts anything. Allocates
    // the picture buffers (false, and no picture ever, when that fails), sets the tally to 0
    // and the border width to clientHeight / 64, at least 2.
    bool Initialise(int clientHeight);

    // Capture thread. Reads the frame only during the call. Classifies the aspect ratio,
    // reduces frames wider than 640 pixels to half size, converts UYVY/UYVA to 24-bit
    // blue-green-red and copies any other format as 4-byte pixels, then publishes the picture.
    // Returns the bits per pixel (24 or 32), or 0 when nothing was converted: no buffer, no
    // data, a width or height of 0 or less, or a picture that would have no pixels. A picture
    // that would not fit a buffer is halved again until it does. An aspect ratio of 0 or less
    // (square pixels) is taken as width / height.
    int ConvertFrame(const std::uint8_t* data, int width, int height, int lineStride,
                     std::uint32_t fourcc, float aspect);

    // Window thread: a picture of packed rows, top to bottom, 24 bits (blue, green, red) or 32
    // bits (blue, green, red, unused) a pixel; the idle picture. False, and nothing changed,
    // without a buffer, for another depth or a size that is empty or does not fit.
    bool LoadPicture(const std::uint8_t* bytes, int width, int height, int bitsPerPixel);

    // Window thread: what to paint in a box of right x bottom pixels.
    VidDrawPlan DrawItem(int right, int bottom);

    // Window thread: the size DrawItem will be asked for (0 x 0: unknown). From the next frame
    // on, the capture thread also averages each picture down to its destination in a box of
    // this size, while the picture is still in its cache, and the plan carries the result;
    // not while the pictures go unpainted.
    void SetPaintSize(int right, int bottom);

    // Capture thread: 0 = no tally, 1 = program, 2 = preview.
    void SetTallyState(std::int32_t state) { m_tallyState.store(state, std::memory_order_relaxed); }
    std::int32_t TallyState() const { return m_tallyState.load(std::memory_order_relaxed); }
    int BorderWidth() const { return m_borderWidth.load(std::memory_order_relaxed); }
    int AspectClass() const { return m_aspectClass.load(std::memory_order_relaxed); }
    float LastAspect() const { return m_lastAspect.load(std::memory_order_relaxed); }
    bool ClearPending() const { return m_clearPending.load(std::memory_order_relaxed); }
    bool PictureReady() const { return m_pictureReady.load(std::memory_order_acquire); }
    bool HasBuffer() const { return m_pictureBuffer[0] != nullptr; }

    static constexpr VidColour m_clearColour{100, 100, 100};
    static constexpr float m_wideAspect = 16.0f / 9.0f;
    static constexpr float m_tallAspect = 9.0f / 16.0f;

private:
    // One picture buffer with its description and the aspect it is drawn with.
    struct Slot {
        VidPictureInfo info;
        int aspectClass = 0;
        float lastAspect = 0.0f;
        std::vector<std::uint32_t> reduced; // valid when reducedWidth > 0
        int reducedWidth = 0, reducedHeight = 0;
    };

    static constexpr unsigned kIndexMask = 3;
    static constexpr unsigned kFresh = 4; // the published slot has not been taken yet

    // Sets the aspect class; true when the next paint shall fill the box first.
    bool ClassifyAspect(float aspect);
    // Hands the back slot over as the freshest picture and takes the previous one back.
    void Publish();
    static VidRect Destination(const Slot& slot, int right, int bottom);
    // Capture thread: the back slot's picture averaged down for the paint size, when it is a
    // reduction there.
    void ReduceForPaint(Slot& slot, const std::uint8_t* bytes);

    std::atomic<bool> m_clearPending{false};
    std::atomic<std::int32_t> m_aspectClass{0};
    std::atomic<std::int32_t> m_tallyState{0};
    std::atomic<std::int32_t> m_borderWidth{2};
    std::atomic<bool> m_pictureReady{false};
    std::array<std::unique_ptr<std::uint8_t[]>, kSlots> m_pictureBuffer;
    std::array<Slot, kSlots> m_pictureInfo;
    std::atomic<float> m_lastAspect{0.0f};
    std::atomic<std::int64_t> m_paintSize{0}; // right << 32 | bottom, set together
    AreaAverager averager_;                   // capture thread

    std::atomic<unsigned> latest_{1}; // published slot index | kFresh
    unsigned back_ = 0;               // capture thread's slot
    unsigned front_ = 2;              // window thread's slot
};

} // namespace tessaly::meter
