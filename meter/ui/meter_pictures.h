// The meter's small pictures, drawn at start-up: the connection kind and the monitor
// volume. Simple line drawings so they stay sharp at any scale.
#pragma once

#include <QPixmap>

#include "meter/core/capture_session.h"

namespace tessaly::meter {

enum class SpeakerPicture { Muted, Dim, Full };

QPixmap ConnectionPixmap(ConnectionPicture kind, QSize size);
QPixmap SpeakerPixmap(SpeakerPicture kind, QSize size);
QPixmap AppIconPixmap(int size);

} // namespace tessaly::meter
