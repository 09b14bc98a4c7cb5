// SPDX-License-Identifier: Apache-2.0
#include "meter/loudness/loudness_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tessaly::meter::loudness {

namespace {

// Converts loudness rules between their text form and LoudnessRules. SetLoudnessRule picks a
// parser by key; Level and Seconds check ranges on top of Number, which removes the unit and
// accepts plain decimals only. Each parser writes its result after the checks have passed, so a
// rejected value leaves the rule untouched and returns a message quoting the input.
// FormatLoudnessRule goes the other way, using Plain for decimal values.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Setting this bit turns ASCII capitals into small letters: 'L' (0x4C) becomes 'l'
               // (0x6C).
               return (x | 0x20) == (y | 0x20);
           });
}

// A decimal number with an optional unit after it ("-23", "-23.5 LUFS", "10s"); at most
// three decimals, no exponent.
std::optional<double> Number(std::string_view text, std::string_view unit) {
    // Trimmed here and again once the unit is gone: " -23.5 LUFS " becomes "-23.5 LUFS", then
    // "-23.5 ", then "-23.5". A unit on its own leaves nothing and is refused.
    text = Trim(text);
    if (text.size() >= unit.size() &&
        EqualsIgnoringCase(text.substr(text.size() - unit.size()), unit))
        text = Trim(text.substr(0, text.size() - unit.size()));
    if (text.empty() || text.size() > 16) return std::nullopt;
    const size_t dot = text.find('.');
    // Three decimals are what Plain prints, so an accepted value keeps its digits when formatted
    // and read back.
    if (dot != std::string_view::npos && text.size() - dot - 1 > 3) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Also keeps out "inf", "nan" and exponents, which from_chars would accept. A second point
        // passes here but stops the conversion early, and the end check below refuses it.
        if (!((c >= '0' && c <= '9') || c == '.' || (i == 0 && (c == '-' || c == '+'))))
            return std::nullopt;
    }
    // from_chars takes a leading minus but not a plus.
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string Quoted(std::string_view key, std::string_view text) {
    return std::string(key) + ": \"" + std::string(Trim(text)) + "\"";
}

// Optional levels: empty or "off" switches the alarm off.
std::string Level(std::string_view key, std::string_view text, std::string_view unit, double min,
                  double max, std::optional<double>& out) {
    const std::string_view t = Trim(text);
    if (t.empty() || EqualsIgnoringCase(t, "off")) {
        // Switching off is a valid setting, so it returns no message; a malformed number leaves
        // the previous level in place.
        out.reset();
        return {};
    }
    const auto v = Number(t, unit);
    // Both bounds are allowed values.
    if (!v || *v < min || *v > max) {
        char range[96];
        std::snprintf(range, sizeof range,
                      " is not a level from %g to %g %s (empty or off: no alarm)", min, max,
                      std::string(unit).c_str());
        return Quoted(key, text) + range;
    }
    out = *v;
    return {};
}

std::string Seconds(std::string_view key, std::string_view text, uint32_t minS, uint32_t maxS,
                    uint32_t& outMs) {
    const auto v = Number(text, "s");
    if (!v || *v < minS || *v > maxS)
        return Quoted(key, text) + " is not a time from " + std::to_string(minS) + " to " +
               std::to_string(maxS) + " seconds";
    // Rounds to whole milliseconds, since a decimal such as 1.001 may have no exact binary form
    // and plain truncation could lose one. 1.5 gives 1500.
    outMs = uint32_t(std::lround(*v * 1000));
    return {};
}

std::string Plain(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    std::string s = text;
    // The format always prints a point, which stops the loop before the integer part: "100.000"
    // becomes "100." and then "100", while "10.500" becomes "10.5".
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.') s.pop_back();
    // Small negatives round to "-0.000", which the trimming reduces to "-0".
    return s == "-0" ? "0" : s;
}

} // namespace

// Keys must match exactly, including case, unlike words such as "off" or "plain" in the values.
bool IsLoudnessKey(std::string_view key) {
    return std::find(std::begin(kLoudnessKeys), std::end(kLoudnessKeys), key) !=
           std::end(kLoudnessKeys);
}

std::string SetLoudnessRule(LoudnessRules& r, std::string_view key, std::string_view value) {
    if (key == "loudness_high") return Level(key, value, "LUFS", -70, 0, r.high);
    if (key == "loudness_low") return Level(key, value, "LUFS", -70, 0, r.low);
    if (key == "true_peak_max") return Level(key, value, "dBTP", -20, 3, r.truePeakMax);
    if (key == "loudness_target") return Level(key, value, "LUFS", -70, 0, r.target);
    if (key == "loudness_for") return Seconds(key, value, 1, 600, r.forMs);
    // The same limits as the meter's own clamp, so an accepted window is used unchanged.
    if (key == "loudness_window") return Seconds(key, value, 60, 3600, r.windowMs);
    if (key == "loudness_tolerance") {
        const auto v = Number(value, "LU");
        // The lower bound keeps the band around the target from shrinking to nothing.
        if (!v || *v < 0.1 || *v > 20)
            return Quoted(key, value) + " is not a tolerance from 0.1 to 20 LU";
        r.tolerance = *v;
        return {};
    }
    if (key == "loudness_layout") {
        const std::string_view t = Trim(value);
        if (EqualsIgnoringCase(t, "plain")) {
            r.layout = Layout::Plain;
            return {};
        }
        if (t == "5.1") {
            r.layout = Layout::Surround;
            return {};
        }
        return Quoted(key, value) + " is neither plain nor 5.1";
    }
    if (key == "loudness_relay") {
        const std::string_view t = Trim(value);
        if (EqualsIgnoringCase(t, "none"))
            r.relay = LoudnessRelay::None;
        else if (EqualsIgnoringCase(t, "a"))
            r.relay = LoudnessRelay::A;
        else if (EqualsIgnoringCase(t, "b"))
            r.relay = LoudnessRelay::B;
        else
            return Quoted(key, value) + " is not a, b or none";
        return {};
    }
    if (key == "loudness_log_days") {
        const auto v = Number(value, "days");
        // Whole days only: "90 days" and "90.0" pass, "90.5" does not.
        if (!v || *v != std::floor(*v) || *v < 1 || *v > 3650)
            return Quoted(key, value) + " is not a number of days from 1 to 3650";
        r.logDays = uint32_t(*v);
        return {};
    }
    return "\"" + std::string(key) + "\" is not a loudness rule";
}

std::string FormatLoudnessRule(const LoudnessRules& r, std::string_view key) {
    // An unset level becomes empty text, which Level reads back as off.
    auto level = [](const std::optional<double>& v) { return v ? Plain(*v) : std::string(); };
    if (key == "loudness_high") return level(r.high);
    if (key == "loudness_low") return level(r.low);
    if (key == "true_peak_max") return level(r.truePeakMax);
    if (key == "loudness_target") return level(r.target);
    // Stored milliseconds go back to the seconds the parser expects: 10000 becomes "10".
    if (key == "loudness_for") return Plain(r.forMs / 1000.0);
    if (key == "loudness_window") return Plain(r.windowMs / 1000.0);
    if (key == "loudness_tolerance") return Plain(r.tolerance);
    if (key == "loudness_layout") return r.layout == Layout::Surround ? "5.1" : "plain";
    if (key == "loudness_relay")
        return r.relay == LoudnessRelay::A ? "a" : r.relay == LoudnessRelay::B ? "b" : "none";
    if (key == "loudness_log_days") return std::to_string(r.logDays);
    return {};
}

} // namespace tessaly::meter::loudness
