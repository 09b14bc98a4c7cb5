// SPDX-License-Identifier: Apache-2.0
#include "draw/picture_text.h"

#include <bit>

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

namespace tessaly::meter {

// Format_ARGB32 and Format_RGB32 are 32-bit words 0xAARRGGBB, which lie in memory as blue,
// green, red, alpha only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace {

QFont MakeFont(const TextFont& spec) {
    QFont font;
    // "Arial" is usually absent on Linux; name metric-compatible and common fallbacks.
    font.setFamilies({QString::fromStdString(spec.family), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setPixelSize(spec.pixelHeight > 0 ? spec.pixelHeight : 1);
    font.setWeight(static_cast<QFont::Weight>(spec.weight));
    font.setStyleStrategy(spec.antialiased ? QFont::PreferAntialias : QFont::NoAntialias);
    return font;
}

} // namespace

bool RenderText(ImageBuffer& picture, const QString& text, Bgra textColour, Bgra background) {
    if (picture.ByteSize() == 0 || picture.BitsPerPixel() != 32) return false;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;

    // Paint straight into the picture's pixels; RGB32 keeps every painted pixel opaque.
    QImage surface(picture.Bytes().data(), picture.Width(), picture.Height(),
                   static_cast<qsizetype>(picture.Width()) * 4, QImage::Format_RGB32);
    {
        QPainter painter(&surface);
        painter.fillRect(surface.rect(), QColor(background.r, background.g, background.b));
        painter.setFont(MakeFont(picture.Font().value_or(TextFont{})));
        painter.setPen(QColor(textColour.r, textColour.g, textColour.b));
        painter.drawText(surface.rect(), Qt::AlignCenter | Qt::TextSingleLine, text);
    }
    picture.SetOpaque();
    return true;
}

QImage ToQImage(const ImageBuffer& picture) {
    if (picture.ByteSize() == 0 || picture.BitsPerPixel() != 32) return {};
    const QImage view(picture.Bytes().data(), picture.Width(), picture.Height(),
                      static_cast<qsizetype>(picture.Width()) * 4, QImage::Format_ARGB32);
    return view.copy();
}

} // namespace tessaly::meter
