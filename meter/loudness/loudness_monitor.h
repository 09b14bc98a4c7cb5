// SPDX-License-Identifier: Apache-2.0
// The loudness of one meter put together: the measurement the capture thread feeds, and
// once per level tick (the meter's thread) the tick's values, the loudness alarms'
// changes, the plot's last hour and, when a minute has ended, its line in the compliance
// log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "meter/loudness/compliance_log.h"
#include "meter/loudness/loudness_alarms.h"
#include "meter/loudness/loudness_history.h"
#include "meter/loudness/loudness_meter.h"
#include "meter/loudness/loudness_rules.h"

namespace tessaly::meter::loudness {

struct LoudnessTick {
    LoudnessValues values; // -inf everywhere while nothing is measured
    bool measuring = false;
    std::vector<LoudnessAlarmChange> changes;
    std::optional<ComplianceRow> row; // a minute with measurement ended: its line
    std::string logError;             // the line could not be written
};

class LoudnessMonitor {
public:
    // Capture thread: Measure().Process(...). Other threads: RequestReset, Select.
    LoudnessMeter& Measure() { return meter_; }

    // Meter's thread: the judged channels and the loudness rules.
    void SetRules(uint64_t channels, const LoudnessRules& rules);
    const LoudnessRules& Rules() const { return rules_; }
    // Once the meter's number is known; an empty folder: no log.
    void StartLog(std::filesystem::path folder, int meter);
    const std::filesystem::path& LogFolder() const { return logFolder_; }

    // `utcMs`: the wall clock (for the log's minutes); `measuring`: a source sends audio;
    // `audioPresent`: the judged channels are not silent.
    LoudnessTick Tick(int64_t utcMs, bool measuring, bool audioPresent);
    const LoudnessTick& Last() const { return last_; }
    // At exit: the minute so far goes to the log when anything was measured in it.
    // Returns what went wrong, or "".
    std::string Flush();
    const LoudnessAlarms& Alarms() const { return alarms_; }
    // The last hour, for the plot; meter's thread.
    const LoudnessHistory& History() const { return history_; }

private:
    LoudnessMeter meter_;
    LoudnessRules rules_;
    LoudnessAlarms alarms_;
    LoudnessHistory history_;
    MinuteSummary minute_;
    std::optional<ComplianceLog> log_;
    std::filesystem::path logFolder_;
    int64_t minuteIndex_ = -1;
    bool minuteMeasured_ = false;
    LoudnessTick last_;
};

} // namespace tessaly::meter::loudness
