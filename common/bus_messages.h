// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace tessaly {

// Names under which the two desktop-wide messages are registered. Every meter and display
// must use the same bytes, or they end up with different message numbers and never hear
// each other.
inline constexpr std::string_view kInstanceMessageName = "Tamrik-UK-NDI-HLQ1";
inline constexpr std::string_view kStatusMessageName = "Tamrik-UK-NDI-HLQ2";

// The w parameter of both messages tells a request from its answer.
inline constexpr int kBusRequest = 2;  // census request / state request
inline constexpr int kBusResponse = 3; // census answer / state announcement

} // namespace tessaly
