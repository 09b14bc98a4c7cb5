// SPDX-License-Identifier: Apache-2.0
// The maker's pictures, drawn at run time so that the program carries no image files:
// the small logo of the About box, the four pictures of the support dialog and the two
// link icons that the support dialog and the main window share.
#pragma once

#include <QPixmap>

namespace tessaly::meter {

enum class AdPicture { None, General, VariantA, VariantB, VariantC };

QPixmap AdvertisingPicture(AdPicture which); // 640 x 360; null for None
QPixmap MakerLogoPicture();                  // 64 x 48
QPixmap GroupIconPicture();                  // 38 x 30, the social-media icon
QPixmap ChannelIconPicture();                // 38 x 30, the video channel icon

} // namespace tessaly::meter
