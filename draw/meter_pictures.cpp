// SPDX-License-Identifier: Apache-2.0
#include "draw/meter_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "draw/app_icon.h"

namespace tessaly::meter {

// Draws small pictures from lines and shapes on transparent pixmaps, with coordinates taken as
// fractions of the requested size so the proportions hold at any scale. The functions share no
// state and may be called in any order, but a QPixmap needs a QGuiApplication to exist first. The
// application icon is the one picture whose shapes come from outside, as a list handed to
// PaintIconShapes, which can paint on any painter.
QPixmap ConnectionPixmap(ConnectionPicture kind, QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 1 keeps the 1.5-wide outlines, which reach 0.75 beyond their path, inside the
    // pixmap.
    const QRectF r(1, 1, size.width() - 2, size.height() - 2);
    const bool video =
        kind == ConnectionPicture::AudioVideo || kind == ConnectionPicture::VideoOnly;
    const bool audio =
        kind == ConnectionPicture::AudioVideo || kind == ConnectionPicture::AudioOnly;
    // A missing half is still drawn, in grey, so the picture keeps its shape for a kind with
    // neither part.
    const QColor on(40, 150, 60), off(170, 170, 170);
    // Top half: a screen (video); bottom half: a wave (audio).
    p.setPen(QPen(video ? on : off, 1.5));
    p.setBrush(video ? QColor(200, 235, 205) : Qt::NoBrush);
    p.drawRoundedRect(QRectF(r.left(), r.top(), r.width(), r.height() * 0.5), 2, 2);
    QPainterPath wave;
    // The wave's centre line and height. A quadratic curve rises only half way to its control
    // point, hence the doubled offset below: the wave spans 0.64 to 0.92 of the height, clear of
    // the screen, which ends at 0.5.
    const double y = r.top() + r.height() * 0.78, a = r.height() * 0.14;
    wave.moveTo(r.left(), y);
    for (int i = 1; i <= 4; ++i)
        wave.quadTo(r.left() + r.width() * (i - 0.5) / 4, y + (i % 2 ? -a : a) * 2,
                    r.left() + r.width() * i / 4, y);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(audio ? on : off, 1.5));
    p.drawPath(wave);
    return pixmap;
}

QPixmap SpeakerPixmap(SpeakerPicture kind, QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = size.width(), h = size.height();
    QPolygonF body({QPointF(w * 0.08, h * 0.35), QPointF(w * 0.25, h * 0.35),
                    QPointF(w * 0.45, h * 0.12), QPointF(w * 0.45, h * 0.88),
                    QPointF(w * 0.25, h * 0.65), QPointF(w * 0.08, h * 0.65)});
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(60, 60, 60));
    p.drawPolygon(body);
    p.setBrush(Qt::NoBrush);
    // The cross goes over the finished body, and the early return leaves out the sound waves.
    if (kind == SpeakerPicture::Muted) {
        p.setPen(QPen(QColor(220, 30, 30), 2));
        p.drawLine(QPointF(w * 0.05, h * 0.1), QPointF(w * 0.95, h * 0.9));
        p.drawLine(QPointF(w * 0.05, h * 0.9), QPointF(w * 0.95, h * 0.1));
        return pixmap;
    }
    p.setPen(QPen(Qt::black, 1.3));
    const int waves = kind == SpeakerPicture::Full ? 3 : 1;
    for (int i = 0; i < waves; ++i) {
        double rx = w * (0.14 + 0.13 * i), ry = h * (0.18 + 0.12 * i);
        // Angles are in sixteenths of a degree: from -50 over 100 degrees, so the arc opens to the
        // right evenly about the middle. The third arc ends at 0.45 + 0.40 = 0.85 of the width.
        p.drawArc(QRectF(w * 0.45 - rx, h * 0.5 - ry, 2 * rx, 2 * ry), -50 * 16, 100 * 16);
    }
    return pixmap;
}

QPixmap AppIconPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    PaintIconShapes(p, MeterIconShapes(), size);
    return pixmap;
}

// Shapes are painted in list order, so later ones cover earlier ones. The painter's pen, brush and
// antialiasing stay changed afterwards.
void PaintIconShapes(QPainter& p, const std::vector<IconShape>& shapes, int size) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const IconShape& s : shapes) {
        p.setBrush(QColor(s.red, s.green, s.blue));
        // Fractions become pixels here: x 0.25 on a side of 64 starts at 16.
        const QRectF r(s.x * size, s.y * size, s.width * size, s.height * size);
        if (s.radius > 0)
            p.drawRoundedRect(r, s.radius * size, s.radius * size);
        else
            p.drawRect(r);
    }
}

QPixmap RelayStatusPixmap(bool found, QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = size.width(), h = size.height();
    p.setPen(Qt::NoPen);
    p.setBrush(found ? QColor(30, 160, 60) : QColor(210, 30, 30));
    p.drawEllipse(QRectF(0.5, 0.5, w - 1, h - 1));
    // The stroke grows with the width but never falls below 1.5: 16 wide gives 2, 8 wide gives 1.5
    // instead of 1.
    p.setPen(QPen(Qt::white, std::max(1.5, w / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (found) {
        p.drawPolyline(QPolygonF({QPointF(w * 0.27, h * 0.52), QPointF(w * 0.44, h * 0.70),
                                  QPointF(w * 0.74, h * 0.32)}));
    } else {
        p.drawLine(QPointF(w * 0.32, h * 0.32), QPointF(w * 0.68, h * 0.68));
        p.drawLine(QPointF(w * 0.32, h * 0.68), QPointF(w * 0.68, h * 0.32));
    }
    return pixmap;
}

} // namespace tessaly::meter
