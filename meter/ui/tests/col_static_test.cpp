// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/col_static.h"

#include <QImage>
#include <gtest/gtest.h>

namespace tessaly::meter {
namespace {

constexpr QRgb kBackground = 0xFFFF00FF; // magenta: whatever shows through an unfilled label
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kGrey = qRgb(184, 184, 184);

// The label on a parent of a known colour, so that "no fill" can be seen in the picture.
class ColStaticTest : public ::testing::Test {
protected:
    ColStaticTest() {
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, QColor::fromRgb(kBackground));
        parent.setPalette(palette);
        parent.resize(40, 40);
        label.setGeometry(5, 5, 15, 26);
        // Entry 0 gets a colour too, so that a fill for index 0 would show.
        label.m_colourTable = {QColor(255, 128, 0), QColor(255, 0, 0),   QColor(0, 255, 0),
                               QColor(0, 0, 255),   QColor(255, 255, 0), QColor(0, 255, 255)};
    }

    // The label's own pixels, taken from the parent's picture.
    QImage Picture() {
        return parent.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(label.geometry());
    }

    QWidget parent;
    CColStatic label{&parent};
};

TEST_F(ColStaticTest, FillsWithTheIndexedEntryInsideTheSunkenEdge) {
    struct Case {
        int index;
        QRgb inside;
    };
    const Case cases[] = {
        {0, kBackground}, {1, qRgb(255, 0, 0)}, {5, qRgb(0, 255, 255)},
        {6, kBackground}, {-1, kBackground},
    };
    label.m_borderStyle = CColStatic::kSunkenEdge;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        label.m_colourIndex = c.index;
        const QImage image = Picture();
        const int w = image.width();
        const int h = image.height();
        EXPECT_EQ(image.pixel(w / 2, h / 2), c.inside);
        EXPECT_EQ(image.pixel(1, 1), c.inside);
        EXPECT_EQ(image.pixel(w - 2, h - 2), c.inside);
        EXPECT_EQ(image.pixel(w / 2, 0), kBlack);    // top
        EXPECT_EQ(image.pixel(0, h / 2), kBlack);    // left
        EXPECT_EQ(image.pixel(w / 2, h - 1), kGrey); // bottom
        EXPECT_EQ(image.pixel(w - 1, h / 2), kGrey); // right
    }
}

TEST_F(ColStaticTest, DrawsNoEdgeForOtherBorderStyles) {
    label.m_colourIndex = 3;
    for (const int style : {0, 1}) {
        SCOPED_TRACE(style);
        label.m_borderStyle = style;
        const QImage image = Picture();
        const QRgb fill = qRgb(0, 0, 255);
        EXPECT_EQ(image.pixel(0, 0), fill);
        EXPECT_EQ(image.pixel(image.width() - 1, image.height() - 1), fill);
    }
}

} // namespace
} // namespace tessaly::meter
