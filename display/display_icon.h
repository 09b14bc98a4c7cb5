// SPDX-License-Identifier: Apache-2.0
// The display's icon: the OK colour with a band of the NO AUDIO colour below, as the
// window looks across a room.
#pragma once

#include <vector>

#include "common/icon_shapes.h"

namespace tessaly::display {

std::vector<IconShape> DisplayIconShapes();

} // namespace tessaly::display
