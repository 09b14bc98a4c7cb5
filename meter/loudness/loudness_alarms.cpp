// SPDX-License-Identifier: Apache-2.0
#include "meter/loudness/loudness_alarms.h"

#include <cmath>
#include <optional>
#include <string>

namespace tessaly::meter::loudness {

namespace {
// Level ticks (280 ms) that last at least `ms`.
uint32_t TicksCovering(uint32_t ms) {
    // Rounds ms / 280 up, in 64 bits so that the product cannot overflow: 3000 ms gives 81999 /
    // 7000 = 11 ticks, or 3080 ms.
    return uint32_t((uint64_t(ms) * 25 + 6999) / 7000);
}
} // namespace

std::string_view LoudnessAlarmName(LoudnessAlarm alarm) {
    switch (alarm) {
    case LoudnessAlarm::High:
        return "loudness_high";
    case LoudnessAlarm::Low:
        return "loudness_low";
    case LoudnessAlarm::TruePeak:
        return "true_peak";
    case LoudnessAlarm::IntegratedOff:
        return "integrated_off";
    }
    return "";
}

bool LoudnessAlarms::AnyActive() const {
    for (const State& s : state_)
        if (s.active) return true;
    return false;
}

std::string LoudnessAlarms::ActiveNames() const {
    std::string out;
    // The cast relies on the enumerators running from 0 without gaps; their order is the order of
    // the names.
    for (int i = 0; i < kLoudnessAlarmCount; ++i) {
        if (!state_[size_t(i)].active) continue;
        if (!out.empty()) out += ',';
        out += LoudnessAlarmName(LoudnessAlarm(i));
    }
    return out;
}

std::vector<LoudnessAlarmChange> LoudnessAlarms::Tick(const LoudnessRules& rules,
                                                      const LoudnessValues& v, bool measuring,
                                                      bool audioPresent) {
    std::vector<LoudnessAlarmChange> changes;
    // At least one tick: a threshold of 0 would be met by held = 0 and flip the alarm on every
    // tick.
    const uint32_t forTicks = std::max<uint32_t>(1, TicksCovering(rules.forMs));
    // condition: nullopt when the rule is off (an active alarm clears at once).
    auto judge = [&](LoudnessAlarm alarm, std::optional<bool> condition, double value, double limit,
                     uint32_t setTicks) {
        State& s = state_[size_t(alarm)];
        // Clearing here skips the wait, and the fresh state makes a later alarm count from zero. A
        // rule switched off is reported with limit 0.
        if (!condition || !measuring) {
            if (s.active) changes.push_back({alarm, false, value, limit});
            s = State{};
            return;
        }
        // While inactive count ticks with the condition; while active, ticks without.
        if (*condition != s.active)
            ++s.held;
        else
            s.held = 0;
        // With setTicks 1 and forTicks 11, an alarm sets on the first tick over and clears on the
        // eleventh tick in a row without the condition.
        if (s.held >= (s.active ? forTicks : setTicks)) {
            s.active = !s.active;
            s.held = 0;
            changes.push_back({alarm, s.active, value, limit});
        }
    };
    const double s = v.shortTerm;
    judge(LoudnessAlarm::High, rules.high ? std::optional<bool>(s > *rules.high) : std::nullopt, s,
          rules.high.value_or(0), forTicks);
    // Silence does not count as low: it makes the condition false, so an active alarm clears after
    // forTicks rather than at once.
    judge(LoudnessAlarm::Low,
          rules.low ? std::optional<bool>(audioPresent && std::isfinite(s) && s < *rules.low)
                    : std::nullopt,
          s, rules.low.value_or(0), forTicks);
    judge(LoudnessAlarm::TruePeak,
          rules.truePeakMax ? std::optional<bool>(v.truePeak > *rules.truePeakMax) : std::nullopt,
          v.truePeak, rules.truePeakMax.value_or(0), 1);
    // Without the finite test, -inf would lie infinitely far from the target and count as off.
    // With target -23 and tolerance 1, -24 is still within and -24.5 is off.
    judge(LoudnessAlarm::IntegratedOff,
          rules.target ? std::optional<bool>(std::isfinite(v.rolling) &&
                                             std::fabs(v.rolling - *rules.target) > rules.tolerance)
                       : std::nullopt,
          v.rolling, rules.target.value_or(0), forTicks);
    return changes;
}

} // namespace tessaly::meter::loudness
