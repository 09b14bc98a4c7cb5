// SPDX-License-Identifier: Apache-2.0
// CColStatic: the colour label that the main window uses as the status server's client
// indicator. The owner sets the plain members below and calls update() to repaint.
#pragma once

#include <QColor>
#include <QWidget>
#include <array>

namespace tessaly::meter {

class CColStatic : public QWidget {
public:
    static constexpr int kColourCount = 6;
    static constexpr int kSunkenEdge = 2;
    static constexpr QRgb kEdgeLight = 0xFFB8B8B8; // (184, 184, 184)

    explicit CColStatic(QWidget* parent = nullptr) : QWidget(parent) {}

    int m_colourIndex = 0;                            // 0 = no fill, else 1..5
    std::array<QColor, kColourCount> m_colourTable{}; // entry 0 unused
    int m_borderStyle = 0;                            // kSunkenEdge or nothing

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tessaly::meter
