// SPDX-License-Identifier: Apache-2.0
// The alarm rules of one meter, beyond the four threshold fields: which channels are
// measured and how they are judged, how long good audio must last before an alarm
// clears, how far a HIGH level must fall to leave HIGH, and a silence delay longer than
// the timeout field allows. The defaults give the meter's original behaviour exactly.
// The same text form serves the configuration file, the command line and the dialog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meter/loudness/loudness_rules.h"

namespace tessaly::meter {

class ConfSection;
struct ConfError;

inline constexpr int kMaxRuleChannel = 64;
inline constexpr uint32_t kMaxRestoreDelayMs = 300'000;
inline constexpr float kMaxHighReleaseDb = 12.0f;
inline constexpr uint32_t kMaxNoAudioAfterMs = 600'000;
inline constexpr uint32_t kMinAudioHoldMs = 500;
inline constexpr uint32_t kMaxAudioHoldMs = 30'000;

enum class ChannelMode {
    Loudest, // the loudest selected channel is judged
    Each,    // every selected channel is judged; the meter shows the worst
};

struct AlertRules {
    uint64_t channels = 0b11; // bit c-1 set: channel c is measured
    ChannelMode mode = ChannelMode::Loudest;
    uint32_t restoreDelayMs = 0;            // 0..300 s
    float highReleaseDb = 0.0f;             // 0..12 dB
    std::optional<uint32_t> noAudioAfterMs; // unset: the timeout field; else 1..600 s
    // After the level fell to Low/No, audio counts as back only once it has stayed above
    // Low/No this long; until then its ticks count as silence, so a click on a dead line
    // does not restart the silence countdown. 0: off (every tick above counts), else
    // 0.5..30 s.
    uint32_t audioHoldMs = 0;
    // The loudness alarms and measurement (their own keys, "loudness_*", "true_peak_max").
    loudness::LoudnessRules loudness;

    bool operator==(const AlertRules&) const = default;
};

// The rules' key names, as in the configuration file; the command-line options are the
// same with '-' for '_' and a leading "--".
inline constexpr std::string_view kRuleKeys[] = {
    "channels",        "channel_mode",    "restore_delay",   "high_release",
    "no_audio_after",  "audio_hold",      "loudness_high",   "loudness_low",
    "loudness_for",    "true_peak_max",   "loudness_target", "loudness_tolerance",
    "loudness_window", "loudness_layout", "loudness_relay",  "loudness_log_days"};
bool IsAlertRuleKey(std::string_view key);

// Each parser sets `out` and returns an empty string, or leaves `out` alone and returns a
// message for the user that names the rule and says what is allowed.
// "1-8", "3,4", "1-2, 5" (channels 1 to 64; order and repeats do not matter).
std::string ParseChannelList(std::string_view text, uint64_t& out);
// "loudest" or "each".
std::string ParseChannelMode(std::string_view text, ChannelMode& out);
// Seconds, at most three decimals, an optional trailing "s": "0", "2.5", "120s".
std::string ParseRestoreDelay(std::string_view text, uint32_t& outMs);
// Decibels, an optional trailing "dB": "3", "1.5 dB".
std::string ParseHighRelease(std::string_view text, float& outDb);
// Empty (unset: the timeout field decides) or seconds 1 to 600 as for restore_delay.
std::string ParseNoAudioAfter(std::string_view text, std::optional<uint32_t>& outMs);
// "0", "off" or empty (off), or seconds 0.5 to 30 as for restore_delay.
std::string ParseAudioHold(std::string_view text, uint32_t& outMs);

// Sets one rule by key name; an unknown key is an error too.
std::string SetAlertRule(AlertRules& rules, std::string_view key, std::string_view value);
// The text form of one rule (what ParseX accepts back), for the dialog and messages.
std::string FormatAlertRule(const AlertRules& rules, std::string_view key);
// "1-4,7".
std::string FormatChannelList(uint64_t channels);

// Applies the rule keys of a [meter N] section in file order (a later line wins); other
// keys are left to their own readers. A bad value keeps the rule as it was and gives an
// error with its line number.
std::vector<ConfError> ApplyAlertRules(const ConfSection& section, AlertRules& rules);

// Level ticks (280 ms, 25/7 a second) in a duration, rounded down as the timeout is.
inline uint32_t TicksIn(uint32_t ms) {
    return uint32_t(uint64_t(ms) * 25 / 7000);
}
// Whole ticks that last at least a duration (rounded up), for delays that hold back.
inline uint32_t TicksCovering(uint32_t ms) {
    return uint32_t((uint64_t(ms) * 25 + 6999) / 7000);
}

} // namespace tessaly::meter
