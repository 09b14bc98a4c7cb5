// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/loudness_plot_widget.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

using tessaly::meter::loudness::HistoryPoint;
using tessaly::meter::loudness::kHistoryPoints;
using tessaly::meter::loudness::PlotLimits;
using tessaly::meter::loudness::PlotRangeOf;
using tessaly::meter::loudness::PlotSegment;
using tessaly::meter::loudness::PlotSegments;
using tessaly::meter::loudness::PlotZone;

namespace {

// Paints a series of loudness points as two lines over a one-hour grid. SetSeries stores the
// points and limits, derives the value range from them and requests a repaint; paintEvent works
// from that stored state. Loudness values become heights through At, which depends on PlotArea,
// the number of points and the range. Painting goes from back to front: background, band, grid,
// alarm limits, the two lines, frame and legend.
constexpr double kLeft = 52, kRight = 14, kTop = 28, kBottom = 24;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Drops the decimal when v is within 0.05 of a whole number: 23.02 becomes 23, while 22.5 keeps
// its decimal.
QString Lufs(double v) {
    // A real minus sign, as the loudness line writes it.
    return QString::number(v, 'f', std::abs(v - std::round(v)) < 0.05 ? 0 : 1)
        .replace(QLatin1Char('-'), QChar(0x2212));
}

} // namespace

LoudnessPlotWidget::LoudnessPlotWidget(QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the background before painting, so paintEvent has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    range_ = PlotRangeOf({}, limits_);
}

QColor LoudnessPlotWidget::BandColor(bool targetSet) {
    return targetSet ? QColor(200, 235, 205) : QColor(228, 228, 228);
}
QColor LoudnessPlotWidget::ShortTermColor() {
    return {60, 110, 190};
}
QColor LoudnessPlotWidget::RollingColor() {
    return {30, 30, 30};
}
QColor LoudnessPlotWidget::AlarmColor() {
    return {220, 30, 30};
}

void LoudnessPlotWidget::SetSeries(std::vector<HistoryPoint> points, const PlotLimits& limits) {
    points_ = std::move(points);
    limits_ = limits;
    // Has to follow both assignments, as it is computed from the new points and limits.
    range_ = PlotRangeOf(points_, limits_);
    update();
}

QRectF LoudnessPlotWidget::PlotArea() const {
    // A widget smaller than its margins still gets an area at least 1 pixel wide and high, never a
    // zero or negative size.
    return QRectF(kLeft, kTop, std::max(1.0, width() - kLeft - kRight),
                  std::max(1.0, height() - kTop - kBottom));
}

QPointF LoudnessPlotWidget::At(double index, double lufs) const {
    const QRectF area = PlotArea();
    // The newest point at the right edge, an hour back at the left.
    const double stepsBack = double(points_.size()) - 1 - index;
    // The scale is fixed by kHistoryPoints, not by the series' length, so a shorter series starts
    // part way across instead of being stretched.
    const double x = area.right() - stepsBack * area.width() / double(kHistoryPoints - 1);
    // With a range of -45 to -20 and an area from 28 down to 216, -32.5 lies halfway up: 216 -
    // 12.5 / 25 * 188 = 122. A value outside the range falls outside the area.
    const double y =
        area.bottom() - (lufs - range_.bottom) / (range_.top - range_.bottom) * area.height();
    return {x, y};
}

void LoudnessPlotWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRectF area = PlotArea();
    p.fillRect(area, QColor(255, 255, 255));
    const QColor grid(215, 215, 215), text = palette().windowText().color();

    // The band, under everything else.
    const double bandTop = At(0, limits_.bandHigh).y(), bandBottom = At(0, limits_.bandLow).y();
    p.fillRect(QRectF(area.left(), bandTop, area.width(), bandBottom - bandTop),
               BandColor(limits_.targetSet));

    // Value grid every 5 LU, time grid every 10 minutes.
    const QFontMetricsF fm(font());
    p.setPen(grid);
    // The 0.01 keeps the top line if rounding leaves v slightly above range_.top. A range of -45
    // to -20 gives six lines.
    for (double v = range_.bottom; v <= range_.top + 0.01; v += 5) {
        const double y = At(0, v).y();
        p.setPen(grid);
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(text);
        const QString label = Lufs(v);
        p.drawText(QPointF(area.left() - 6 - fm.horizontalAdvance(label), y + fm.ascent() / 2 - 1),
                   label);
    }
    const double perMinute = area.width() / 60.0;
    for (int minute = 0; minute <= 60; minute += 10) {
        const double x = area.right() - minute * perMinute;
        p.setPen(grid);
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        p.setPen(text);
        const QString label = minute == 0    ? QStringLiteral("now")
                              : minute == 60 ? QString(QChar(0x2212)) + QStringLiteral("60 min")
                                             : QString(QChar(0x2212)) + QString::number(minute);
        const double w = fm.horizontalAdvance(label);
        // Centred under its grid line, then shifted where needed to stay 2 pixels inside the
        // widget, as "now" at the right edge may require.
        const double left = std::max(2.0, std::min(x - w / 2, double(width()) - w - 2));
        p.drawText(QPointF(left, area.bottom() + fm.ascent() + 3), label);
    }
    p.drawText(QPointF(4, area.top() - 6), QStringLiteral("LUFS"));

    // Lines that leave the value range are cut at the area's edge instead of running across the
    // labels. The clip has to end before the legend, which lies above the area.
    p.setClipRect(area);
    p.setRenderHint(QPainter::Antialiasing);
    // The short-term alarms' limits.
    for (const std::optional<double>& limit : {limits_.high, limits_.low}) {
        if (!limit) continue;
        p.setPen(QPen(AlarmColor(), 1, Qt::DashLine));
        const double y = At(0, *limit).y();
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
    // The value argument picks the field to plot, and PlotSegments splits the series by low and
    // high. The ends of a segment are series indexes, which At places; one outside the limits
    // takes the alarm colour.
    const auto draw = [&](auto value, double low, double high, const QColor& color, double width) {
        std::vector<double> values;
        values.reserve(points_.size());
        for (const HistoryPoint& point : points_)
            values.push_back(value(point));
        for (const PlotSegment& s : PlotSegments(values, low, high)) {
            const QColor c = s.zone == PlotZone::Inside ? color : AlarmColor();
            p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(At(s.x0, s.v0), At(s.x1, s.v1));
        }
    };
    // An unset limit becomes infinite, so no finite value lies beyond it on that side.
    draw([](const HistoryPoint& h) { return h.shortTerm; }, limits_.low.value_or(-kInf),
         limits_.high.value_or(kInf), ShortTermColor(), 1.5);
    // The rolling integrated value is what the target judges; a reference band judges nothing.
    draw([](const HistoryPoint& h) { return h.rolling; },
         limits_.targetSet ? limits_.bandLow : -kInf, limits_.targetSet ? limits_.bandHigh : kInf,
         RollingColor(), 2.5);
    p.setClipping(false);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(160, 160, 160));
    p.drawRect(area);

    // Title and legend above the plot.
    p.setPen(text);
    double x = area.left();
    const double y = area.top() - 8;
    // Draws one entry at x and moves x on for the next. A lineWidth of 0 means a filled box
    // instead of a line; either sample takes 18 pixels plus a gap of 4.
    const auto legend = [&](const QColor& color, double lineWidth, const QString& label) {
        if (lineWidth > 0) {
            p.setPen(QPen(color, lineWidth));
            p.drawLine(QPointF(x, y - fm.ascent() / 3), QPointF(x + 18, y - fm.ascent() / 3));
            x += 22;
        } else {
            p.fillRect(QRectF(x, y - fm.ascent() + 2, 18, fm.ascent() - 2), color);
            x += 22;
        }
        p.setPen(text);
        p.drawText(QPointF(x, y), label);
        x += fm.horizontalAdvance(label) + 14;
    };
    legend(ShortTermColor(), 1.5, QStringLiteral("Short-term"));
    legend(RollingColor(), 2.5, QStringLiteral("Integrated (rolling)"));
    // The target shown is the middle of the band and the tolerance half its height: a band from
    // -24 to -22 gives a target of -23 with ±1 LU.
    const QString band =
        limits_.targetSet
            ? QStringLiteral("Target %1 \u00b1%2 LU")
                  .arg(Lufs((limits_.bandLow + limits_.bandHigh) / 2),
                       QString::number((limits_.bandHigh - limits_.bandLow) / 2, 'g', 3))
            : QStringLiteral("No target set (EBU R128 %1 \u00b11 LU shown)")
                  .arg(Lufs(tessaly::meter::loudness::kReferenceTarget));
    legend(BandColor(limits_.targetSet), 0, band);
    legend(AlarmColor(), 1.5, QStringLiteral("Beyond its limit"));
}
