// SPDX-License-Identifier: Apache-2.0
#include "draw/idle_picture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace tessaly::meter {

namespace {

// Paints the logo from back to front: a vertical gradient, a glow, the name, the accent rule and
// the subtitle. LogoFont serves both texts; its sizes are in pixels, so they fit the fixed text
// boxes whatever the screen's resolution, and a spacing of 100 would leave letters unchanged.
QFont LogoFont(int pixelSize, int weight, qreal spacing) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    font.setLetterSpacing(QFont::PercentageSpacing, spacing);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

} // namespace

QImage IdlePicture() {
    QImage picture(kIdlePictureWidth, kIdlePictureHeight, QImage::Format_RGB32);
    const QRectF area(picture.rect());
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Deep blue-black, a little lighter towards the middle.
    QLinearGradient sky(area.topLeft(), area.bottomLeft());
    sky.setColorAt(0.0, QColor(18, 22, 34));
    sky.setColorAt(1.0, QColor(6, 8, 14));
    // A new QImage holds undefined pixels; this opaque fill covers them all before anything is
    // blended on top.
    p.fillRect(area, sky);
    QRadialGradient glow(area.center(), area.width() * 0.55);
    glow.setColorAt(0.0, QColor(40, 62, 96, 110));
    // Same colour with alpha 0, so the glow fades out without changing hue.
    glow.setColorAt(1.0, QColor(40, 62, 96, 0));
    p.fillRect(area, glow);

    // The name, large, with an accent rule under it.
    const QRectF name(0, 72, area.width(), 92);
    p.setFont(LogoFont(78, QFont::Bold, 112));
    p.setPen(QColor(236, 240, 246));
    p.drawText(name, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("KORVEX"));

    // The gradient spans x 120 to 360, exactly the bar filled below, and is centred on 240, half
    // the picture's width. Change the two together.
    QLinearGradient rule(QPointF(120, 0), QPointF(360, 0));
    rule.setColorAt(0.0, QColor(0, 170, 230, 0));
    rule.setColorAt(0.5, QColor(0, 170, 230));
    rule.setColorAt(1.0, QColor(0, 170, 230, 0));
    p.fillRect(QRectF(120, 170, 240, 3), rule);

    p.setFont(LogoFont(22, QFont::Normal, 104));
    p.setPen(QColor(150, 160, 178));
    p.drawText(QRectF(0, 182, area.width(), 34), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("NDI Velmora Meter"));
    // Finishes painting before the image is handed out, as the painter is still in scope at the
    // return.
    p.end();
    return picture;
}

} // namespace tessaly::meter
