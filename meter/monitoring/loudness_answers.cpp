// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/loudness_answers.h"

#include <cmath>
#include <string>

namespace tessaly::meter::net {

namespace {
// One decimal is kept by scaling: -23.04 becomes -230.4, rounds to -230 and returns as -23.0. An
// empty, infinite or NaN value comes back empty, which the writer turns into null, since JSON has
// no number for infinity or NaN.
std::optional<double> Tenth(const std::optional<double>& v) {
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return std::round(*v * 10) / 10;
}
// A metric sample needs a number where JSON can say null, so an empty value becomes minus
// infinity. Values are passed on unrounded, unlike those of Tenth.
double Gauge(const std::optional<double>& v) {
    return v ? *v : -INFINITY;
}
} // namespace

void AddLoudnessJson(JsonWriter& w, const LoudnessSnapshot& l) {
    // Two objects are opened in this chain, and "alarms" is still open when it ends, so the flags
    // below land inside it.
    w.Open("loudness")
        .Bool("measuring", l.measuring)
        .Num("momentary_lufs", Tenth(l.momentary))
        .Num("short_term_lufs", Tenth(l.shortTerm))
        .Num("integrated_lufs", Tenth(l.integrated))
        .Num("rolling_integrated_lufs", Tenth(l.rolling))
        .Int("window_s", l.windowSeconds)
        .Num("range_lu", Tenth(l.measuring ? std::optional<double>(l.range) : std::nullopt))
        .Num("true_peak_dbtp", Tenth(l.truePeak))
        .Num("true_peak_max_dbtp", Tenth(l.truePeakMax))
        .Num("target_lufs", l.target)
        .Num("tolerance_lu", l.tolerance)
        .Open("alarms");
    // The name and the flag share an index, so kLoudnessAlarmNames must keep the order of the
    // snapshot's active array.
    for (size_t i = 0; i < 4; ++i)
        w.Bool(kLoudnessAlarmNames[i], l.active[i]);
    // The first Close ends "alarms", the second "loudness"; the caller's object stays open for
    // more keys.
    w.Close().Close();
}

void AddLoudnessMetrics(ExpositionBuilder& b, const Labels& id, const LoudnessSnapshot& l) {
    struct Gauged {
        const char* name;
        const char* help;
        const std::optional<double>& value;
    };
    // The snapshot's range is a plain number with no empty state, so measuring decides whether it
    // counts. The table below holds references, and this local gives it an optional to refer to.
    const std::optional<double> range = l.measuring ? std::optional<double>(l.range) : std::nullopt;
    const Gauged gauges[] = {
        {"tessaly_loudness_momentary_lufs", "Momentary loudness (400 ms) of the judged channels.",
         l.momentary},
        {"tessaly_loudness_short_term_lufs", "Short-term loudness (3 s) of the judged channels.",
         l.shortTerm},
        {"tessaly_loudness_integrated_lufs",
         "Integrated (gated) loudness since the source was connected or loudness was reset.",
         l.integrated},
        {"tessaly_loudness_rolling_integrated_lufs",
         "Integrated loudness over the rolling window (loudness_window).", l.rolling},
        {"tessaly_loudness_range_lu", "Loudness range since the source was connected.", range},
        {"tessaly_true_peak_dbtp", "Largest true peak of the judged channels in the last tick.",
         l.truePeak},
        {"tessaly_true_peak_max_dbtp",
         "Largest true peak since the source was connected or loudness was reset.", l.truePeakMax},
    };
    // -Inf while nothing is measured, as the peak gauges read silence.
    for (const Gauged& g : gauges) {
        b.Family(g.name, "gauge", g.help);
        b.Sample(id, Gauge(g.value));
    }
    // Works on a copy of the meter's labels, so each sample carries one alarm label and id stays
    // as the caller gave it.
    auto with = [&](size_t i) {
        Labels labels = id;
        labels.emplace_back("alarm", kLoudnessAlarmNames[i]);
        return labels;
    };
    b.Family("tessaly_loudness_alarm", "gauge", "1 while the loudness alarm is set.");
    for (size_t i = 0; i < 4; ++i)
        b.Sample(with(i), l.active[i] ? 1 : 0);
    b.Family("tessaly_loudness_alarms_total", "counter",
             "Times each loudness alarm was set since the start.");
    // Counts of times set, indexed like the flags. The cast to double is exact up to 2^53.
    for (size_t i = 0; i < 4; ++i)
        b.Sample(with(i), static_cast<double>(l.setCount[i]));
}

} // namespace tessaly::meter::net
