// SPDX-License-Identifier: Apache-2.0
#include "meter/loudness/loudness_plot.h"

#include <algorithm>
#include <cmath>

namespace tessaly::meter::loudness {
namespace {

// Computes the plot's geometry from rules and history. PlotLimitsOf supplies the band and alarm
// limits that PlotRangeOf fits into the axis, while PlotSegments cuts a curve at two limits and
// classifies each piece through ZoneOf, where a value exactly on a limit counts as inside.
PlotZone ZoneOf(double v, double low, double high) {
    if (v > high) return PlotZone::Above;
    if (v < low) return PlotZone::Below;
    return PlotZone::Inside;
}

// The lowest and highest axis values: quieter than this is drawn at the bottom edge.
constexpr double kFloor = -80, kCeiling = 10, kMinSpan = 25;

} // namespace

PlotLimits PlotLimitsOf(const LoudnessRules& rules) {
    PlotLimits limits;
    if (rules.target) {
        limits.bandLow = *rules.target - rules.tolerance;
        limits.bandHigh = *rules.target + rules.tolerance;
        limits.targetSet = true;
    }
    limits.high = rules.high;
    limits.low = rules.low;
    return limits;
}

std::vector<PlotSegment> PlotSegments(const std::vector<double>& values, double low, double high) {
    std::vector<PlotSegment> segments;
    const auto has = [&](size_t i) { return i < values.size() && std::isfinite(values[i]); };
    for (size_t i = 0; i < values.size(); ++i) {
        if (!has(i)) continue;
        const double v0 = values[i];
        if (!has(i + 1)) {
            // With a value before it, the previous segment already ends at this point.
            if (i == 0 || !has(i - 1))
                segments.push_back({double(i), v0, double(i), v0, ZoneOf(v0, low, high)});
            continue;
        }
        const double v1 = values[i + 1];
        // Where the line crosses each limit, in order along it.
        std::vector<double> cuts{0.0};
        for (double limit : {low, high}) {
            // Equal values cannot cross a limit and would divide by zero below.
            if (!std::isfinite(limit) || v0 == v1) continue;
            const double t = (limit - v0) / (v1 - v0);
            if (t > 0 && t < 1) cuts.push_back(t);
        }
        cuts.push_back(1.0);
        // The limits are tried low first, but a falling line meets high first: from -20 to -26
        // with limits -24 and -22, the cuts arrive as 0.67 and 0.33.
        std::sort(cuts.begin(), cuts.end());
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            const double a = cuts[c], b = cuts[c + 1];
            const double va = v0 + (v1 - v0) * a, vb = v0 + (v1 - v0) * b;
            // The midpoint decides the zone because a piece's ends may lie on a limit.
            segments.push_back(
                {double(i) + a, va, double(i) + b, vb, ZoneOf((va + vb) / 2, low, high)});
        }
    }
    return segments;
}

PlotRange PlotRangeOf(const std::vector<HistoryPoint>& points, const PlotLimits& limits) {
    double lo = limits.bandLow, hi = limits.bandHigh;
    const auto take = [&](double v) {
        if (!std::isfinite(v)) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    if (limits.high) take(*limits.high);
    if (limits.low) take(*limits.low);
    for (const HistoryPoint& p : points) {
        take(p.shortTerm);
        take(p.rolling);
    }
    // Leaves at least 1 LU of room, then rounds outwards to multiples of 5. The default band of
    // -24 to -22 alone gives -25 to -20, which the minimum span widens to -45 to -20.
    PlotRange range{std::floor((lo - 1) / 5) * 5, std::ceil((hi + 1) / 5) * 5};
    range.top = std::clamp(range.top, kFloor + kMinSpan, kCeiling);
    range.bottom =
        std::clamp(std::min(range.bottom, range.top - kMinSpan), kFloor, range.top - kMinSpan);
    return range;
}

} // namespace tessaly::meter::loudness
