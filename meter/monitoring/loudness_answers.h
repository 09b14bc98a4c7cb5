// SPDX-License-Identifier: Apache-2.0
// The loudness in the HTTP status: the "loudness" object of /status and the loudness
// families of /metrics.
#pragma once

#include "meter/monitoring/json_writer.h"
#include "meter/monitoring/meter_snapshot.h"
#include "meter/monitoring/prometheus_text.h"

namespace tessaly::meter::net {

inline constexpr const char* kLoudnessAlarmNames[4] = {"loudness_high", "loudness_low", "true_peak",
                                                       "integrated_off"};

void AddLoudnessJson(JsonWriter& w, const LoudnessSnapshot& l);
void AddLoudnessMetrics(ExpositionBuilder& b, const Labels& id, const LoudnessSnapshot& l);

} // namespace tessaly::meter::net
