// SPDX-License-Identifier: Apache-2.0
#include "meter/loudness/loudness_text.h"

#include <cmath>
#include <cstdio>

namespace tessaly::meter::loudness {

namespace {

// Formats loudness values with one decimal, for display through Shown and for the log through
// Plain. Shown works on the absolute value and adds a typographic minus itself, while
// OncePerMinute decides separately when a line is due.
std::string Shown(double v) {
    if (!std::isfinite(v)) return "\u2014";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::fabs(v));
    // Rounds to zero: no sign.
    const bool negative = v < 0 && std::string(text) != "0.0";
    return (negative ? "\u2212" : "") + std::string(text);
}

std::string Plain(double v) {
    if (!std::isfinite(v)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

} // namespace

std::string LoudnessLine(const LoudnessValues& v) {
    return "M " + Shown(v.momentary) + "  S " + Shown(v.shortTerm) + "  I " + Shown(v.integrated) +
           " LUFS  LRA " + Shown(v.range) + " LU  TP " + Shown(v.truePeakMax) + " dBTP";
}

std::string LoudnessLogText(const LoudnessValues& v) {
    return "loudness M " + Plain(v.momentary) + " S " + Plain(v.shortTerm) + " I " +
           Plain(v.integrated) + " LUFS (rolling " + Plain(v.rolling) + ") LRA " + Plain(v.range) +
           " LU TP max " + Plain(v.truePeakMax) + " dBTP";
}

// The first call only starts the clock. After a start at 0, a call at 59999 is refused and one at
// 75000 passes; the next minute then counts from 75000.
bool OncePerMinute::Due(int64_t nowMs) {
    if (!startMs_) startMs_ = nowMs;
    if (nowMs - *startMs_ < 60'000) return false;
    startMs_ = nowMs;
    return true;
}

} // namespace tessaly::meter::loudness
