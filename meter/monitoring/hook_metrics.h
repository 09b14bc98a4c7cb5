// SPDX-License-Identifier: Apache-2.0
// The alert hooks' families of the metrics text: per webhook address (labels `index` and
// `webhook`, the address as scheme://host:port/ only) and per hook program (labels `index`
// and `program`, its file name).
#pragma once

#include "meter/monitoring/hook_stats.h"
#include "meter/monitoring/prometheus_text.h"

namespace tessaly::meter::net {

// `id`: the labels every series of the meter carries.
void AddHookMetrics(ExpositionBuilder& b, const Labels& id, const HookStats& hooks);

} // namespace tessaly::meter::net
