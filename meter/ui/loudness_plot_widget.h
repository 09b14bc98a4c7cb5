// SPDX-License-Identifier: Apache-2.0
// The loudness of the last hour as a picture: short-term and rolling integrated loudness
// over time in LUFS, the target band shaded, each line in the alarm colour where it is
// beyond what its alarm allows, and nothing where nothing was measured.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <vector>

#include "meter/loudness/loudness_history.h"
#include "meter/loudness/loudness_plot.h"

class LoudnessPlotWidget : public QWidget {
    Q_OBJECT
public:
    explicit LoudnessPlotWidget(QWidget* parent = nullptr);

    // Oldest first, the last point now (as LoudnessHistory::Points gives them).
    void SetSeries(std::vector<tessaly::meter::loudness::HistoryPoint> points,
                   const tessaly::meter::loudness::PlotLimits& limits);

    const std::vector<tessaly::meter::loudness::HistoryPoint>& Series() const { return points_; }
    // Where the point at `index` of the series with `lufs` is drawn.
    QPointF At(double index, double lufs) const;
    QRectF PlotArea() const;

    QSize sizeHint() const override { return {640, 240}; }
    QSize minimumSizeHint() const override { return {360, 160}; }

    static QColor BandColor(bool targetSet);
    static QColor ShortTermColor();
    static QColor RollingColor();
    static QColor AlarmColor();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<tessaly::meter::loudness::HistoryPoint> points_;
    tessaly::meter::loudness::PlotLimits limits_;
    tessaly::meter::loudness::PlotRange range_{-45, -20};
};
