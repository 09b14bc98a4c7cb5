// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/vid_box_control.h"

#include <QMetaObject>
#include <QPainter>
#include <QPen>
#include <cstring>

#include "draw/idle_picture.h"

namespace tessaly::meter {

namespace {

QColor ToQColor(VidColour c) {
    return QColor(c.red, c.green, c.blue);
}

} // namespace

VidBoxControl::VidBoxControl(QWidget* parent) : QWidget(parent) {
    // Every paint covers the whole box from the kept image; Qt must not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

bool VidBoxControl::Initialise() {
    const bool ready = box_.Initialise(height());
    box_.SetPaintSize(width(), height());
    if (ready) {
        const QImage idle = IdlePicture();
        box_.LoadPicture(idle.constBits(), idle.width(), idle.height(), idle.depth());
    }
    update();
    return ready;
}

void VidBoxControl::FrameConverted() {
    // One queued repaint at a time: frames that arrive while it waits are shown by it. The
    // repaint runs in the same turn of the event loop instead of posting a second request.
    if (repaintQueued_.exchange(true, std::memory_order_acq_rel)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            repaintQueued_.store(false, std::memory_order_release);
            repaint();
        },
        Qt::QueuedConnection);
}

void VidBoxControl::SetTallyState(std::int32_t state) {
    if (box_.TallyState() == state) return;
    box_.SetTallyState(state);
    FrameConverted();
}

void VidBoxControl::resizeEvent(QResizeEvent* event) {
    box_.SetPaintSize(width(), height());
    QWidget::resizeEvent(event);
}

void VidBoxControl::FitBacking() {
    if (backing_.size() == size()) return;
    QImage fitted(size(), QImage::Format_RGB32);
    fitted.fill(palette().color(QPalette::Window));
    if (!backing_.isNull()) {
        QPainter p(&fitted);
        p.drawImage(0, 0, backing_);
    }
    backing_ = std::move(fitted);
}

void VidBoxControl::paintEvent(QPaintEvent*) {
    FitBacking();
    const VidDrawPlan plan = box_.DrawItem(width(), height());
    if (plan.fillClear) QPainter(&backing_).fillRect(backing_.rect(), ToQColor(plan.clearColour));
    const VidRect& d = plan.destination;
    if (plan.picture && d.width > 0 && d.height > 0) {
        const QRect target(d.x, d.y, d.width, d.height);
        const bool inside = backing_.rect().contains(target);
        if (plan.reduced) {
            // Averaged down already by the capture thread: its rows only need copying.
            const QImage reduced(reinterpret_cast<const uchar*>(plan.reduced), d.width, d.height,
                                 d.width * 4, QImage::Format_RGB32);
            if (inside) {
                std::uint8_t* first = backing_.bits() +
                                      std::ptrdiff_t(d.y) * backing_.bytesPerLine() +
                                      std::ptrdiff_t(d.x) * 4;
                for (int row = 0; row < d.height; ++row)
                    std::memcpy(first + std::ptrdiff_t(row) * backing_.bytesPerLine(),
                                reduced.constScanLine(row), std::size_t(d.width) * 4);
            } else {
                QPainter(&backing_).drawImage(target.topLeft(), reduced);
            }
        } else if (d.width <= plan.info.width && d.height <= plan.info.Rows()) {
            // Reducing: average the source pixels (a filtered sample would alias). Done here
            // rather than by Qt's smooth scaling, which costs ten times as much at 50 pictures
            // a second; straight into the kept image when the place lies inside it, which it
            // does unless the box is smaller than its picture.
            if (!inside && reduced_.size() != target.size())
                reduced_ = QImage(target.size(), QImage::Format_RGB32);
            QImage& into = inside ? backing_ : reduced_;
            std::uint8_t* first = into.bits();
            if (inside)
                first += std::ptrdiff_t(d.y) * into.bytesPerLine() + std::ptrdiff_t(d.x) * 4;
            averager_.Reduce(plan.bytes, plan.info.width, plan.info.Rows(), plan.info.BytesPerRow(),
                             plan.info.bitsPerPixel / 8, reinterpret_cast<std::uint32_t*>(first),
                             d.width, d.height, int(into.bytesPerLine()));
            if (!inside) QPainter(&backing_).drawImage(target.topLeft(), reduced_);
        } else {
            const QImage picture(
                plan.bytes, plan.info.width, plan.info.Rows(), plan.info.BytesPerRow(),
                plan.info.bitsPerPixel == 24 ? QImage::Format_BGR888 : QImage::Format_RGB32);
            QPainter p(&backing_);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(target, picture);
        }
    }

    QPainter window(this);
    window.drawImage(0, 0, backing_);
    if (plan.border && plan.borderWidth > 0) {
        // An outline of the whole box, borderWidth pixels wide, inside its edge and over the
        // picture; drawn on the window only, so it leaves the kept image as it was.
        const int w = plan.borderWidth;
        QPen pen(ToQColor(plan.borderColour), w, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
        window.setPen(pen);
        window.setBrush(Qt::NoBrush);
        window.drawRect(QRectF(w / 2.0, w / 2.0, width() - w, height() - w));
    }
    if (!overlay_.isEmpty()) {
        // On the window only, like the outline: a band over the picture's foot.
        QFont font = window.font();
        font.setBold(true);
        window.setFont(font);
        const int band = window.fontMetrics().height() + 4;
        const QRect strip(0, height() - band, width(), band);
        window.fillRect(strip, QColor(0, 0, 0, 170));
        window.setPen(QColor(255, 80, 80));
        window.drawText(strip, Qt::AlignCenter, overlay_);
    }
}

void VidBoxControl::SetOverlay(const QString& text) {
    if (text == overlay_) return;
    overlay_ = text;
    update();
}

} // namespace tessaly::meter
