// SPDX-License-Identifier: Apache-2.0
#include "meter/settings/conf_keys.h"

#include <algorithm>
#include <string>

namespace tessaly::meter {

namespace {

// Sorts configuration keys into two tables, those valid before the first section and those valid
// inside a meter section, and turns each key found outside its own table into a warning. The two
// public lookups search one table each, and the checker uses both to tell a misplaced key from an
// unknown one. Warnings are gathered section by section, then put in line order.
constexpr std::string_view kGlobalKeys[] = {
    "webhook", "exec", "exec_timeout", "http_listen", "http_port", "http_allow", "wall"};

// A key listed here is accepted in meter sections only; adding it to the other table too would
// allow it in both places.
constexpr std::string_view kMeterKeys[] = {"channels",     "channel_mode",   "restore_delay",
                                           "high_release", "no_audio_after", "audio_hold",
                                           "source",
                                           // the picture's conditions
                                           "freeze_noise", "freeze_after", "black_ratio",
                                           "black_level", "black_after", "video_after",
                                           "video_relay",
                                           // Loudness.
                                           "loudness_high", "loudness_low", "loudness_for",
                                           "true_peak_max", "loudness_target", "loudness_tolerance",
                                           "loudness_window", "loudness_layout", "loudness_relay",
                                           "loudness_log_days"};

// Takes the array by reference so its length is deduced and a table can grow without a count to
// update. The match is exact, including case.
template <size_t N> bool In(const std::string_view (&keys)[N], std::string_view key) {
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// Appends to out and leaves the section untouched. Only key names are checked, so values and
// repeated keys raise nothing here.
void Check(const ConfSection& section, bool global, std::vector<ConfError>& out) {
    for (const ConfEntry& e : section.entries) {
        const bool here = global ? IsGlobalConfKey(e.key) : IsMeterConfKey(e.key);
        if (here) continue;
        std::string message = "unknown key \"" + e.key + "\" (ignored)";
        // The key has already failed its own table, so a hit in the other one means it is
        // misplaced: "webhook" inside a meter section is reported as belonging before the first
        // section.
        if (global && IsMeterConfKey(e.key))
            message = "\"" + e.key + "\" belongs in a [meter N] section (ignored here)";
        else if (!global && IsGlobalConfKey(e.key))
            message = "\"" + e.key + "\" belongs before the first section (ignored here)";
        out.push_back({e.line, std::move(message)});
    }
}

} // namespace

bool IsGlobalConfKey(std::string_view key) {
    return In(kGlobalKeys, key);
}

bool IsMeterConfKey(std::string_view key) {
    return In(kMeterKeys, key);
}

std::vector<ConfError> UnknownConfKeys(const ConfFile& conf) {
    std::vector<ConfError> out;
    Check(conf.global, true, out);
    for (const ConfSection& meter : conf.meters)
        Check(meter, false, out);
    // Global entries were checked first and the meters after them, so sorting by line gives one
    // list in file order.
    std::sort(out.begin(), out.end(),
              [](const ConfError& a, const ConfError& b) { return a.line < b.line; });
    return out;
}

} // namespace tessaly::meter
