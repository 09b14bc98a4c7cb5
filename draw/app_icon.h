// SPDX-License-Identifier: Apache-2.0
// The meter's icon: three level bars, green, amber and red, on a dark rounded square.
#pragma once

#include <vector>

#include "common/icon_shapes.h"

namespace tessaly::meter {

std::vector<IconShape> MeterIconShapes();

} // namespace tessaly::meter
