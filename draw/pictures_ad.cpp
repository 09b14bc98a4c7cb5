// SPDX-License-Identifier: Apache-2.0
#include "draw/pictures_ad.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tessaly::meter {
namespace {

// Paints fixed-size pictures: an advertisement with one of several texts and colour pairs, a logo
// and two list icons. Each is painted on a QImage from Canvas, with text set through PictureFont,
// and turned into a QPixmap as the last step. Coordinates are plain pixels of the chosen canvas,
// so changing a canvas size means changing the shapes and text boxes with it. Font sizes are in
// pixels too, which keeps the text in step with its boxes whatever the screen's resolution.
QFont PictureFont(int pixelSize, bool bold) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Pictures are drawn into a QImage first so that they do not depend on a screen.
QImage Canvas(int width, int height, QColor background) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the fill is needed even where the background is
    // transparent.
    image.fill(background);
    return image;
}

// The text pointers refer to string literals, which live as long as the program, so the struct can
// be copied and returned freely.
struct AdText {
    QColor top;
    QColor bottom;
    const char* title;
    const char* line;
};

AdText TextFor(AdPicture which) {
    switch (which) {
    case AdPicture::VariantA:
        return {QColor(18, 92, 70), QColor(6, 36, 30), "Tessaly Multi-Meter",
                "Eight sources, one window, every alarm at a glance"};
    case AdPicture::VariantB:
        return {QColor(120, 40, 22), QColor(44, 12, 8), "Orlith Wall Display",
                "Meter states in big clear letters on any screen"};
    case AdPicture::VariantC:
        return {QColor(70, 46, 120), QColor(24, 14, 48), "KORVEX Relay Interface",
                "Switch your tally and alarm lamps from the meter"};
    // Any value without its own case gets the general text; None would land here too, which is why
    // AdvertisingPicture returns before asking.
    default:
        return {QColor(20, 60, 120), QColor(8, 20, 44), "KORVEX Broadcast Tools",
                "Meters, displays and interfaces for broadcast engineers"};
    }
}

} // namespace

QPixmap AdvertisingPicture(AdPicture which) {
    // The result here is a null pixmap, not a blank picture.
    if (which == AdPicture::None) return {};
    const AdText text = TextFor(which);
    QImage image = Canvas(640, 360, text.bottom);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // The gradient runs down the full height of 360 and covers the canvas fill completely.
    QLinearGradient shade(0, 0, 0, 360);
    shade.setColorAt(0, text.top);
    shade.setColorAt(1, text.bottom);
    painter.fillRect(image.rect(), shade);

    // A thin band of light across the picture, so it is not only a flat gradient.
    QPainterPath band;
    band.moveTo(0, 250);
    // The lower edge is this curve moved down by 30 and followed backwards (190 becomes 220, 300
    // becomes 330), so the band is 30 pixels high at every column.
    band.cubicTo(200, 190, 420, 300, 640, 220);
    band.lineTo(640, 250);
    band.cubicTo(420, 330, 200, 220, 0, 280);
    band.closeSubpath();
    // Alpha 40 of 255 lets about 84 percent of the gradient show through.
    painter.fillPath(band, QColor(255, 255, 255, 40));

    painter.setPen(Qt::white);
    painter.setFont(PictureFont(44, true));
    // The boxes leave 40 pixels at both sides, and the title's ends at 160, where the next line's
    // begins. There is no word wrap, so a longer text is cut, not continued below.
    painter.drawText(QRect(40, 90, 560, 70), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromUtf8(text.title));
    painter.setFont(PictureFont(20, false));
    painter.drawText(QRect(40, 160, 560, 36), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromUtf8(text.line));
    painter.setPen(QColor(255, 255, 255, 190));
    painter.setFont(PictureFont(16, false));
    painter.drawText(QRect(40, 310, 560, 30), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("www.korvex.example/store"));
    // Painting must be finished before the image is converted; the other pictures end their
    // painter at the same point.
    painter.end();
    return QPixmap::fromImage(image);
}

QPixmap MakerLogoPicture() {
    QImage image = Canvas(64, 48, Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 60, 120));
    painter.drawRoundedRect(QRectF(2, 2, 60, 44), 7, 7);
    painter.setPen(Qt::white);
    painter.setFont(PictureFont(26, true));
    // This box overlaps the one for the name by 4 rows; the 26-pixel letter is centred at 17,
    // which keeps it above the name.
    painter.drawText(QRect(2, 0, 60, 34), Qt::AlignCenter, QStringLiteral("K"));
    painter.setFont(PictureFont(10, true));
    painter.drawText(QRect(2, 30, 60, 14), Qt::AlignCenter, QStringLiteral("KORVEX"));
    painter.end();
    return QPixmap::fromImage(image);
}

QPixmap GroupIconPicture() {
    QImage image = Canvas(38, 30, Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 90, 200));
    painter.drawRoundedRect(QRectF(1, 1, 36, 28), 5, 5);
    // Two people side by side: a head and shoulders each.
    painter.setBrush(Qt::white);
    // The centres lie 6 either side of 19, the middle of the 38-wide canvas.
    for (const qreal centre : {13.0, 25.0}) {
        painter.drawEllipse(QPointF(centre, 11), 3.5, 3.5);
        // Half a turn from 0 draws only the upper half of the ellipse, from 16 down to a flat base
        // at 23. The shoulders are 13 wide and the centres 12 apart, so they overlap by one pixel.
        painter.drawChord(QRectF(centre - 6.5, 16, 13, 14), 0, 180 * 16);
    }
    painter.end();
    return QPixmap::fromImage(image);
}

QPixmap ChannelIconPicture() {
    QImage image = Canvas(38, 30, Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(225, 110, 20));
    painter.drawRoundedRect(QRectF(1, 1, 36, 28), 5, 5);
    // A video camera: body and lens hood.
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(7, 9, 16, 12), 2, 2);
    // The tip at 22 lies inside the body, which ends at 23, so no gap shows between them; its
    // height of 15 is the body's middle.
    const QPointF hood[] = {{22, 15}, {31, 9.5}, {31, 20.5}};
    painter.drawPolygon(hood, 3);
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace tessaly::meter
