// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/loudness_plot_widget.h"

#include <QImage>
#include <cmath>
#include <gtest/gtest.h>

#include "meter/ui/event_history_dlg.h"

namespace tessaly::meter {
namespace {

using loudness::HistoryPoint;

// Colours match where a line's middle is painted (antialiasing softens only its edges):
// the best of the pixels within one of the point.
::testing::AssertionResult Near(const QImage& image, QPointF at, const QColor& want) {
    int best = 1 << 30;
    QColor found;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QColor got =
                image.pixelColor(int(std::floor(at.x())) + dx, int(std::floor(at.y())) + dy);
            const int d = std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                          std::abs(got.blue() - want.blue());
            if (d < best) best = d, found = got;
        }
    if (best <= 45) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at " << at.x() << "," << at.y() << " found " << found.name().toStdString()
           << ", want " << want.name().toStdString();
}

TEST(LoudnessPlotWidgetTest, PaintsTheBandTheLinesAlarmColourBeyondAndGapsAsNothing) {
    // In the event history, as the operator sees it.
    EventHistoryDlg dialog({});
    dialog.resize(760, 680);
    LoudnessPlotWidget& plot = *dialog.LoudnessPlot();
    // An hour: the first half nothing measured; then short-term at -30 and the rolling
    // value on target, its last ten minutes 8 LU too loud.
    std::vector<HistoryPoint> points(loudness::kHistoryPoints);
    for (size_t i = 360; i < points.size(); ++i)
        points[i] = {-30, i < 600 ? -23.0 : -15.0};
    loudness::LoudnessRules rules;
    rules.target = -23;
    rules.high = -10;
    dialog.ShowLoudness(points, loudness::PlotLimitsOf(rules));
    dialog.show();
    const QImage image = plot.grab().toImage();
    ASSERT_GT(plot.height(), 150) << "the plot has room below the table";

    const QColor band = LoudnessPlotWidget::BandColor(true);
    EXPECT_TRUE(Near(image, plot.At(180, -23), band)) << "the band where nothing was measured";
    EXPECT_TRUE(Near(image, plot.At(180, -22.6), band));
    EXPECT_TRUE(Near(image, plot.At(180, -32), Qt::white)) << "a gap draws no line";
    EXPECT_TRUE(Near(image, plot.At(450, -30), LoudnessPlotWidget::ShortTermColor()));
    EXPECT_TRUE(Near(image, plot.At(450, -23), LoudnessPlotWidget::RollingColor()));
    EXPECT_TRUE(Near(image, plot.At(660, -15), LoudnessPlotWidget::AlarmColor()))
        << "above the band: alarm colour";
    bool limitDrawn = false; // dashed: somewhere along a short stretch
    for (int dx = 0; dx < 12; ++dx)
        limitDrawn = limitDrawn || Near(image, plot.At(660, -10) + QPointF(dx, 0),
                                        LoudnessPlotWidget::AlarmColor());
    EXPECT_TRUE(limitDrawn) << "the short-term limit";
    // The newest point at the right edge, an hour back at the left.
    EXPECT_NEAR(plot.At(719, -23).x(), plot.PlotArea().right(), 0.5);
    EXPECT_NEAR(plot.At(0, -23).x(), plot.PlotArea().left(), 0.5);

    // Without a target the reference band is grey and judges nothing.
    dialog.ShowLoudness(points, loudness::PlotLimitsOf(loudness::LoudnessRules{}));
    const QImage reference = plot.grab().toImage();
    EXPECT_TRUE(Near(reference, plot.At(180, -23), LoudnessPlotWidget::BandColor(false)));
    EXPECT_TRUE(Near(reference, plot.At(660, -15), LoudnessPlotWidget::RollingColor()));
}

} // namespace
} // namespace tessaly::meter
