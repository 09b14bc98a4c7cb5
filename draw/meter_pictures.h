// SPDX-License-Identifier: Apache-2.0
// The meter's small pictures, drawn at start-up: the connection kind and the monitor
// volume. Simple line drawings so they stay sharp at any scale.
#pragma once

#include <QPixmap>
#include <vector>

#include "common/icon_shapes.h"

#include "meter/model/source_state.h"

class QPainter;

namespace tessaly::meter {

enum class SpeakerPicture { Muted, Dim, Full };

QPixmap ConnectionPixmap(ConnectionPicture kind, QSize size);
QPixmap SpeakerPixmap(SpeakerPicture kind, QSize size);
QPixmap AppIconPixmap(int size);
// Paints icon shapes (fractions of the side) on a square of the given side.
void PaintIconShapes(QPainter& painter, const std::vector<IconShape>& shapes, int size);
// The relay board's state: a red circle with a white cross (no board) or a green circle
// with a white tick (board found).
QPixmap RelayStatusPixmap(bool found, QSize size);

} // namespace tessaly::meter
