// SPDX-License-Identifier: Apache-2.0
// Build-time tool: draws the programs' icons for the hicolor theme.
// draw-icons OUTDIR writes OUTDIR/SIZExSIZE/apps/NAME.png for every size and
// OUTDIR/scalable/apps/NAME.svg, for NAME tessaly and orlith.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/icon_shapes.h"
#include "display/display_icon.h"
#include "draw/app_icon.h"
#include "draw/meter_pictures.h"

namespace {

// A short write counts as a failure too. The directory must exist already, which is why main calls
// mkpath first.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Returns 2 for wrong usage and 1 at the first directory or file that cannot be written, leaving
// the files already made in place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: draw-icons OUTDIR\n", stderr);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt picks its platform plugin during this construction, so the variable has to be set before
    // it; offscreen lets the tool run without a display.
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    const struct {
        const char* name;
        std::vector<tessaly::IconShape> shapes;
    } icons[] = {{"tessaly", tessaly::meter::MeterIconShapes()},
                 {"orlith", tessaly::display::DisplayIconShapes()}};
    for (const auto& icon : icons) {
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            // Both %2 marks take the one size argument, giving 48x48 for 48.
            const QString dir = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
            QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds uninitialised pixels, so whatever the shapes leave uncovered
            // would otherwise be garbage.
            image.fill(Qt::transparent);
            {
                // The inner block destroys the painter, which ends painting before the image is
                // saved.
                QPainter painter(&image);
                tessaly::meter::PaintIconShapes(painter, icon.shapes, size);
            }
            if (!QDir().mkpath(dir) ||
                !image.save(QStringLiteral("%1/%2.png").arg(dir, icon.name), "PNG")) {
                std::fprintf(stderr, "draw-icons: cannot write %s\n", qPrintable(dir));
                return 1;
            }
        }
        // The SVG scales, so one file per icon is enough, written after the PNG sizes.
        const QString dir = out + QStringLiteral("/scalable/apps");
        if (!QDir().mkpath(dir) ||
            !WriteFile(QStringLiteral("%1/%2.svg").arg(dir, icon.name),
                       QByteArray::fromStdString(tessaly::IconSvg(icon.shapes, 256)))) {
            std::fprintf(stderr, "draw-icons: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
