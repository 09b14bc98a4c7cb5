// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/col_static.h"

#include <QPainter>

namespace tessaly::meter {

void CColStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = rect();
    // An index outside the table is treated like 0 rather than read past the end.
    if (m_colourIndex > 0 && m_colourIndex < kColourCount)
        painter.fillRect(area, m_colourTable[static_cast<size_t>(m_colourIndex)]);
    if (m_borderStyle == kSunkenEdge) {
        // Filled one-pixel strips rather than pen lines: exact pixels at any pen setting.
        const QColor dark(Qt::black);
        const QColor light = QColor::fromRgb(kEdgeLight);
        painter.fillRect(QRect(0, 0, area.width(), 1), dark);
        painter.fillRect(QRect(0, 0, 1, area.height()), dark);
        painter.fillRect(QRect(0, area.bottom(), area.width(), 1), light);
        painter.fillRect(QRect(area.right(), 0, 1, area.height()), light);
    }
}

} // namespace tessaly::meter
