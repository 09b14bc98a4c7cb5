// SPDX-License-Identifier: Apache-2.0
// The picture the video box shows before the first frame arrives: the maker's logo.
#pragma once

#include <QImage>

namespace tessaly::meter {

constexpr int kIdlePictureWidth = 480;
constexpr int kIdlePictureHeight = 270;

// 480 x 270, Format_RGB32 (bytes blue, green, red, unused; rows packed), drawn at run time.
QImage IdlePicture();

} // namespace tessaly::meter
