// SPDX-License-Identifier: Apache-2.0
// The loudness alarms, judged once per level tick from the tick's values. Each sets once
// its condition has held for loudness_for and clears once it has been absent as long
// (the true-peak alarm sets at the first tick over), so a level that hovers at a limit
// does not flood the event log. They are separate from the meter's five alarm states.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "meter/loudness/loudness_meter.h"
#include "meter/loudness/loudness_rules.h"

namespace tessaly::meter::loudness {

enum class LoudnessAlarm { High, Low, TruePeak, IntegratedOff };
inline constexpr int kLoudnessAlarmCount = 4;
// "loudness_high", "loudness_low", "true_peak", "integrated_off".
std::string_view LoudnessAlarmName(LoudnessAlarm alarm);

struct LoudnessAlarmChange {
    LoudnessAlarm alarm;
    bool set;     // false: cleared
    double value; // what was measured at the change (LUFS or dBTP; -inf: nothing)
    double limit; // the limit it was compared with (the target for integrated_off)
};

class LoudnessAlarms {
public:
    // `measuring`: a source is captured and sends audio; without it every alarm clears at
    // once. `audioPresent`: the judged channels carry signal (for loudness_low).
    std::vector<LoudnessAlarmChange> Tick(const LoudnessRules& rules, const LoudnessValues& values,
                                          bool measuring, bool audioPresent);
    bool Active(LoudnessAlarm alarm) const { return state_[size_t(alarm)].active; }
    bool AnyActive() const;
    // "loudness_high,true_peak" or "" (the compliance log's column).
    std::string ActiveNames() const;

private:
    struct State {
        bool active = false;
        uint32_t held = 0; // ticks the condition has held (inactive) or been absent (active)
    };
    std::array<State, kLoudnessAlarmCount> state_{};
};

} // namespace tessaly::meter::loudness
