// SPDX-License-Identifier: Apache-2.0
// The loudness rules of one meter (tessaly.conf [meter N], the command line, the alarm
// rules dialog): the alarms, all off by default, how long a condition must last, the
// rolling window, the channel layout, the relay channel the alarms may drive and how
// long the compliance log is kept. The same text form serves every place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "meter/loudness/loudness_meter.h"

namespace tessaly::meter::loudness {

enum class LoudnessRelay { None, A, B };

inline constexpr uint32_t kDefaultLoudnessForMs = 10'000;
inline constexpr uint32_t kDefaultLogDays = 90;

struct LoudnessRules {
    std::optional<double> high;             // LUFS: short-term above, for `forMs`
    std::optional<double> low;              // LUFS: short-term below while audio is present
    uint32_t forMs = kDefaultLoudnessForMs; // 1 to 600 s
    std::optional<double> truePeakMax;      // dBTP
    std::optional<double> target;           // LUFS: rolling integrated outside target +- tolerance
    double tolerance = 1.0;                 // LU, 0.1 to 20
    uint32_t windowMs = kDefaultWindowMs;   // 60 to 3600 s
    Layout layout = Layout::Plain;
    LoudnessRelay relay = LoudnessRelay::None;
    uint32_t logDays = kDefaultLogDays; // 1 to 3650

    bool operator==(const LoudnessRules&) const = default;
};

inline constexpr std::string_view kLoudnessKeys[] = {
    "loudness_high",   "loudness_low",       "loudness_for",    "true_peak_max",
    "loudness_target", "loudness_tolerance", "loudness_window", "loudness_layout",
    "loudness_relay",  "loudness_log_days"};
bool IsLoudnessKey(std::string_view key);

// Sets one rule by key; returns "" or a message that names the key and what is allowed
// (the rule stays as it was).
std::string SetLoudnessRule(LoudnessRules& rules, std::string_view key, std::string_view value);
// The text form SetLoudnessRule takes back; "" for an alarm that is off.
std::string FormatLoudnessRule(const LoudnessRules& rules, std::string_view key);

} // namespace tessaly::meter::loudness
