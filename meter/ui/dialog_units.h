// SPDX-License-Identifier: Apache-2.0
// Dialog units: the meter's windows are laid out in units of the dialog font, a quarter
// of its average character width across and an eighth of its height down, so the
// proportions hold with any font.
#pragma once

#include <QFont>
#include <QRect>

namespace tessaly::meter {

class DialogUnits {
public:
    // The base units of the classic 8-point dialog font at 96 dots per inch.
    static constexpr int kClassicBaseX = 6;
    static constexpr int kClassicBaseY = 13;

    // The font of the meter's dialogs: 8-point sans (the closest to the classic
    // dialog face that Linux has).
    static QFont DialogFont();

    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}

    int X(int units) const { return (units * baseX_ + 2) / 4; }
    int Y(int units) const { return (units * baseY_ + 4) / 8; }
    QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }
    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }

private:
    int baseX_;
    int baseY_;
};

} // namespace tessaly::meter
