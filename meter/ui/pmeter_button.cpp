// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/pmeter_button.h"

#include <QPainter>
#include <QTimerEvent>
#include <algorithm>

namespace tessaly::meter {

PMeterButton::PMeterButton(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void PMeterButton::Start() {
    // A precise timer, since a coarse one may be off by 5 %. Starting a timer that already runs
    // restarts it, so a second call leaves one timer.
    refresh_.start(kRefreshMs, Qt::PreciseTimer, this);
}

PMeterButton::Shown PMeterButton::Wanted() const {
    Shown s;
    s.pos[0] = model_.ShownPos(0);
    s.pos[1] = model_.ShownPos(1);
    s.over = model_.OverCount(0) > 0 || model_.OverCount(1) > 0;
    s.smpte = model_.IsSmpte();
    return s;
}

void PMeterButton::RefreshTick() {
    model_.RefreshTick();
    // An over box counts down one paint at a time, and the paint after the last one
    // removes it: both need paints even when nothing else moved.
    const Shown wanted = Wanted();
    // painted_ changes only in paintEvent, so several ticks may ask before a paint has run; Qt
    // merges these update() calls into one paint.
    if (wanted == painted_ && !wanted.over && !painted_.over) return;
    update();
}

void PMeterButton::timerEvent(QTimerEvent* event) {
    if (event->timerId() == refresh_.timerId()) {
        RefreshTick();
        return;
    }
    QWidget::timerEvent(event);
}

void PMeterButton::paintEvent(QPaintEvent*) {
    // Taken before TakeOverPaint() below counts down. The paint that shows the last over box thus
    // still records over as true, and the next refresh asks for the paint that removes it.
    painted_ = Wanted();
    QPainter painter(this);
    const QRect area = rect();
    const QPalette& pal = palette();
    // One-pixel sunken edge: shadow at the top and left, light at the bottom and right.
    painter.fillRect(QRect(0, 0, area.width(), 1), pal.color(QPalette::Dark));
    painter.fillRect(QRect(0, 0, 1, area.height()), pal.color(QPalette::Dark));
    painter.fillRect(QRect(0, area.height() - 1, area.width(), 1), pal.color(QPalette::Light));
    painter.fillRect(QRect(area.width() - 1, 0, 1, area.height()), pal.color(QPalette::Light));

    const MeterBarGeometry g =
        MeterBarGeometry::For(area.width() - 2 * kStaticEdge, area.height() - 2 * kStaticEdge);
    // A control too small for the bars shows only its edge, and no over paint is used up.
    if (g.width <= 0 || g.bottom <= g.top) return;
    painter.translate(kStaticEdge, kStaticEdge);

    for (int ch = 0; ch < MeterBarModel::kChannels; ++ch) {
        const size_t c = static_cast<size_t>(ch);
        const int end = g.left + g.LitLength(model_.ShownPos(ch));
        const int height = g.barBottom[c] - g.barTop[c];
        for (int k = 0; k < MeterBarModel::kSegments; ++k) {
            const int from = g.left + k * g.segmentWidth;
            // The last lit segment is cut at the level. With left 0, segments 10 wide and end 25,
            // the fills are 0 to 10, 10 to 20 and 20 to 25; the fourth would start at 30 and ends
            // the loop.
            const int to = std::min(from + g.segmentWidth, end);
            if (to <= from) break;
            painter.fillRect(QRect(from, g.barTop[c], to - from, height),
                             QColor::fromRgb(MeterBarModel::kSegmentColours[size_t(k)]));
        }
    }

    painter.setPen(pal.color(QPalette::ButtonText));
    painter.setFont(font());
    for (size_t i = 0; i < MeterBarGeometry::kLabelCount; ++i) {
        painter.drawText(QRect(g.labelX[i], g.labelY, g.width, g.bottom),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                         QString::fromLatin1(MeterBarGeometry::kLabels[i]));
    }

    for (int ch = 0; ch < MeterBarModel::kChannels; ++ch) {
        // The room is tested first, so a paint that cannot show the box does not use up one of its
        // counts.
        if (g.right <= g.overLeft || !model_.TakeOverPaint(ch)) continue;
        const size_t c = static_cast<size_t>(ch);
        painter.fillRect(
            QRect(g.overLeft, g.barTop[c], g.right - g.overLeft, g.barBottom[c] - g.barTop[c]),
            QColor::fromRgb(MeterBarModel::kOverColour));
    }
}

} // namespace tessaly::meter
