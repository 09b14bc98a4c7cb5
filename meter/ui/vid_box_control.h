// SPDX-License-Identifier: Apache-2.0
// VidBoxControl: the video box of the main window. VidBox holds the pictures and decides what
// each paint does; this control only executes that plan with a painter. What it paints is kept
// in an image of its own between paints, so that areas the picture does not cover keep their
// grey (or whatever was there) until the next fill, as on the screen.
#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <cstdint>

#include "draw/picture_scale.h"
#include "draw/vid_box.h"

namespace tessaly::meter {

class VidBoxControl : public QWidget {
public:
    explicit VidBoxControl(QWidget* parent = nullptr);

    // Window thread, at start-up once the box has its size (213 x 120): sets up the box for its
    // height and shows the idle picture. False when the picture buffers could not be allocated
    // (the box then paints only the grey fill and the tally border).
    bool Initialise();

    // Capture thread: converts a frame (see VidBox::ConvertFrame); follow with FrameConverted.
    int ConvertFrame(const std::uint8_t* data, int width, int height, int lineStride,
                     std::uint32_t fourcc, float aspect) {
        return box_.ConvertFrame(data, width, height, lineStride, fourcc, aspect);
    }
    // Any thread: asks the window thread for a repaint of the whole box; never waits for it.
    void FrameConverted();
    // Any thread: 0 = no tally, 1 = program, 2 = preview; repaints when it changes.
    void SetTallyState(std::int32_t state);

    VidBox& Box() { return box_; }
    // Window thread: a line of text over the bottom of the picture; empty for none.
    void SetOverlay(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitBacking();

    VidBox box_;
    QImage backing_; // what the box shows, kept between paints
    AreaAverager averager_;
    QImage reduced_; // the picture reduced, when its place is not wholly inside the box
    std::atomic<bool> repaintQueued_{false};
    QString overlay_;
};

} // namespace tessaly::meter
