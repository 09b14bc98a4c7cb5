// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/pmeter_button.h"

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QTimerEvent>
#include <gtest/gtest.h>

namespace tessaly::meter {
namespace {

constexpr QRgb kBackground = 0xFFFF00FF; // magenta: what shows where the bar is not painted
constexpr QRgb kOver = 0xFFEE1111;

QRgb Segment(int k) {
    return 0xFF000000 | MeterBarModel::kSegmentColours[size_t(k)];
}

// The control as the main window has it (220 x 20 units at 6 x 13: 330 x 33 pixels) on
// a parent of a known colour. Client area 328 x 31: W = 324, s = 40, channel 0 on rows
// 3..14 and channel 1 on rows 17..29 of the control, over boxes from column 296.
class PMeterButtonTest : public ::testing::Test {
protected:
    static constexpr int kLeft = 3;       // static edge + inset
    static constexpr int kSegment = 40;   // pixels
    static constexpr int kTopRow = 3;     // channel 0, above any label
    static constexpr int kBottomRow = 29; // channel 1, below any label
    static constexpr int kOverLeft = 296;

    PMeterButtonTest() {
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, QColor::fromRgb(kBackground));
        palette.setColor(QPalette::ButtonText, Qt::black);
        parent.setPalette(palette);
        QFont font = parent.font();
        font.setPixelSize(11);
        parent.setFont(font);
        parent.resize(340, 43);
        meter.setGeometry(5, 5, 330, 33);
    }

    // One paint of the control, as seen on the parent.
    QImage Picture() {
        return parent.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(meter.geometry());
    }

    // Hands the control a frame and runs the refresh until the bars have settled.
    void Show(float peak0, float peak1, int32_t intPeak0 = 0, int32_t intPeak1 = 0) {
        meter.SetLevels(peak0, peak1, intPeak0, intPeak1);
        const MeterBarModel& model = meter.Model();
        for (int tick = 0; tick < 200; ++tick) {
            meter.RefreshTick();
            if (model.ShownPos(0) == int(model.TargetPos(0) * 48.0f) &&
                model.ShownPos(1) == int(model.TargetPos(1) * 48.0f))
                return;
        }
        ADD_FAILURE() << "the bars did not settle";
    }

    QWidget parent;
    PMeterButton meter{&parent};
};

TEST_F(PMeterButtonTest, LightsSegmentsUpToTheLevelAndLeavesTheRestUnpainted) {
    struct Case {
        bool smpte;
        float peak0;
        float peak1;
        int lit0; // whole segments lit on channel 0
        int lit1;
    };
    const Case cases[] = {
        {false, 1.0f, 0.0f, 5, 0}, // +4 dBu
        {true, 1.0f, 10.0f, 4, 8}, // 0 dBu under SMPTE; full bar
        {false, 0.0f, 0.5f, 0, 3}, // -2 dBu: segment 3 partly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.peak0 << " / " << c.peak1);
        meter.SetSmpte(c.smpte);
        Show(c.peak0, c.peak1);
        const QImage image = Picture();
        for (int k = 0; k < MeterBarModel::kSegments; ++k) {
            SCOPED_TRACE(k);
            const int x = kLeft + k * kSegment + kSegment / 2;
            EXPECT_EQ(image.pixel(x, kTopRow), k < c.lit0 ? Segment(k) : kBackground);
            EXPECT_EQ(image.pixel(x, kBottomRow), k < c.lit1 ? Segment(k) : kBackground);
        }
        // Nothing outside the segments: the gap between the bars and the remainder.
        EXPECT_EQ(image.pixel(kLeft + 1, 15), kBackground);
        EXPECT_EQ(image.pixel(kLeft + 8 * kSegment + 1, kBottomRow), kBackground);
    }
}

TEST_F(PMeterButtonTest, PartlyLitSegmentEndsAtTheBarLength) {
    Show(0.001f, 0.5f); // 4 and 167 of 384: 3 and 139 pixels
    const QImage image = Picture();
    EXPECT_EQ(image.pixel(kLeft + 2, kTopRow), Segment(0));
    EXPECT_EQ(image.pixel(kLeft + 3, kTopRow), kBackground);
    EXPECT_EQ(image.pixel(kLeft + 138, kBottomRow), Segment(3));
    EXPECT_EQ(image.pixel(kLeft + 139, kBottomRow), kBackground);
}

TEST_F(PMeterButtonTest, OverBoxShowsForTwelvePaintsOverItsOwnBar) {
    Show(10.0f, 0.0f, 23041, 23040);
    for (int paint = 1; paint <= 13; ++paint) {
        SCOPED_TRACE(paint);
        const QImage image = Picture();
        const bool over = paint <= 12;
        EXPECT_EQ(image.pixel(kOverLeft, kTopRow), over ? kOver : Segment(7));
        // up to the inner right edge, past the last segment column (322)
        EXPECT_EQ(image.pixel(326, kTopRow), over ? kOver : kBackground);
        EXPECT_EQ(image.pixel(327, kTopRow), kBackground);
        EXPECT_EQ(image.pixel(kOverLeft - 1, kTopRow), Segment(7));
        EXPECT_EQ(image.pixel(kOverLeft + 5, kBottomRow), kBackground);
    }
}

TEST_F(PMeterButtonTest, DrawsTheScaleLabelsAndTheSunkenEdge) {
    const QImage image = Picture();
    // Each label leaves some dark text pixels in a box right of its place.
    const int places[] = {78, 116, 159, 192, 235};
    for (const int place : places) {
        SCOPED_TRACE(place);
        int dark = 0;
        for (int x = place + 1; x < place + 12; ++x)
            for (int y = 9; y < 24; ++y)
                dark += qGray(image.pixel(x, y)) < 100;
        EXPECT_GT(dark, 0);
    }
    EXPECT_EQ(image.pixel(30, 15), kBackground); // no text away from the labels
    const QPalette& palette = meter.palette();
    EXPECT_EQ(image.pixel(100, 0), palette.color(QPalette::Dark).rgb());
    EXPECT_EQ(image.pixel(0, 16), palette.color(QPalette::Dark).rgb());
    EXPECT_EQ(image.pixel(100, 32), palette.color(QPalette::Light).rgb());
    EXPECT_EQ(image.pixel(329, 16), palette.color(QPalette::Light).rgb());
}

TEST_F(PMeterButtonTest, StartRunsTheRefreshOnItsTimer) {
    EXPECT_FALSE(meter.IsRunning());
    meter.Start();
    ASSERT_TRUE(meter.IsRunning());
    meter.SetLevels(1.0f, 0.0f, 0, 0);
    QTimerEvent other(meter.RefreshTimerId() + 1000);
    QCoreApplication::sendEvent(&meter, &other);
    EXPECT_EQ(meter.Model().ShownPos(0), 0);
    QTimerEvent tick(meter.RefreshTimerId());
    QCoreApplication::sendEvent(&meter, &tick);
    EXPECT_EQ(meter.Model().ShownPos(0), 240);
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(PMeterButtonTest, RepaintsOnlyWhenTheBarWouldChange) {
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    Show(0.5f, 0.25f);
    QCoreApplication::processEvents();
    PaintCounter counter;
    meter.installEventFilter(&counter);
    for (int tick = 0; tick < 5; ++tick) { // a steady level
        meter.SetLevels(0.5f, 0.25f, 0, 0);
        meter.RefreshTick();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(counter.paints, 0);
    meter.SetLevels(1.0f, 0.25f, 0, 0); // louder: the bar moves
    meter.RefreshTick();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    // An over box: twelve paints show it and one more removes it, all without movement.
    meter.SetLevels(1.0f, 0.25f, 23041, 0);
    counter.paints = 0;
    for (int tick = 0; tick < 20; ++tick) {
        meter.RefreshTick();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(counter.paints, 13);
    EXPECT_EQ(meter.Model().OverCount(0), 0);
    meter.removeEventFilter(&counter);
}

} // namespace
} // namespace tessaly::meter
