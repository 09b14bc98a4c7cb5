// SPDX-License-Identifier: Apache-2.0
// The compact per-channel line shown under the read-out when channels are judged one by
// one: "L -12.0  R -INF" for channels 1 and 2, "3 -12.0  4 -INF" for any other choice.
#pragma once

#include <string>
#include <vector>

#include "meter/model/peak_meter.h"

namespace tessaly::meter {

std::string ChannelReadoutText(const std::vector<ChannelLevel>& channels);

} // namespace tessaly::meter
