// SPDX-License-Identifier: Apache-2.0
// The steady alarm states that people and monitoring see, and their names. The meter's
// alert codes flash; events, hooks, metrics and the state follow these instead.
#pragma once

#include <string_view>

namespace tessaly::meter::events {

enum class AlarmState { NoSource, NoAudio, LowAudio, Ok, HighAudio };
inline constexpr int kAlarmStateCount = 5;

// "no_source", "no_audio", "low_audio", "ok", "high_audio".
std::string_view AlarmStateName(AlarmState state);
// The state an alert code stands for (invalid codes count as no source).
AlarmState AlarmStateOfCode(int alertCode);

} // namespace tessaly::meter::events
