// SPDX-License-Identifier: Apache-2.0
// What the loudness plot draws, worked out without painting: the band, the value axis's
// span, and the lines between neighbouring points split where they leave the band or
// cross an alarm's limit, each part marked inside, above or below.
#pragma once

#include <optional>
#include <vector>

#include "meter/loudness/loudness_history.h"
#include "meter/loudness/loudness_rules.h"

namespace tessaly::meter::loudness {

// EBU R128's programme loudness: the band shown for reference while no target is set.
inline constexpr double kReferenceTarget = -23.0;

struct PlotLimits {
    double bandLow = kReferenceTarget - 1.0; // LUFS
    double bandHigh = kReferenceTarget + 1.0;
    bool targetSet = false;          // false: the band is the reference, no alarm judges it
    std::optional<double> high, low; // the short-term alarms' limits, when set

    bool operator==(const PlotLimits&) const = default;
};
PlotLimits PlotLimitsOf(const LoudnessRules& rules);

enum class PlotZone { Inside, Above, Below };

struct PlotSegment {
    double x0, v0, x1, v1; // x: the point's index; v: LUFS
    PlotZone zone;
};

// The lines between neighbouring points that both have values (NaN: a gap), split where
// they cross `low` or `high`; a point with gaps on both sides is a segment of no length.
std::vector<PlotSegment> PlotSegments(const std::vector<double>& values, double low, double high);

struct PlotRange {
    double bottom, top; // LUFS, multiples of 5

    bool operator==(const PlotRange&) const = default;
};
// Spans the band, the limits and every value, with a little room, at least 25 LU.
PlotRange PlotRangeOf(const std::vector<HistoryPoint>& points, const PlotLimits& limits);

} // namespace tessaly::meter::loudness
