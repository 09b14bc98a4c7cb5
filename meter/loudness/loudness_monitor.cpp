// SPDX-License-Identifier: Apache-2.0
#include "meter/loudness/loudness_monitor.h"

namespace tessaly::meter::loudness {

// Joins the meter's values with alarms, history and the per-minute log. SetRules passes settings
// on to the meter and an open log; StartLog uses the retention from the rules held at that time.
// Tick collects the maxima, closes a finished minute before adding the new values, and keeps a
// copy for Last.
void LoudnessMonitor::SetRules(uint64_t channels, const LoudnessRules& rules) {
    rules_ = rules;
    meter_.Select(channels, rules.layout);
    meter_.SetWindow(rules.windowMs);
    if (log_) log_->SetKeepDays(rules.logDays);
}

void LoudnessMonitor::StartLog(std::filesystem::path folder, int meter) {
    logFolder_ = folder;
    log_.emplace(std::move(folder), meter, rules_.logDays);
}

std::string LoudnessMonitor::Flush() {
    if (!minuteMeasured_ || !log_ || minuteIndex_ < 0) return {};
    minuteMeasured_ = false;
    return log_->Append(minute_.Take(minuteIndex_ * 60'000));
}

LoudnessTick LoudnessMonitor::Tick(int64_t utcMs, bool measuring, bool audioPresent) {
    LoudnessTick tick;
    tick.measuring = measuring;
    // Taken even when not measuring, so old maxima cannot surface in a later tick.
    tick.values = meter_.TakeMaxima();
    if (!measuring) {
        // What the last source left behind is no reading of the present.
        const uint64_t generation = tick.values.generation;
        tick.values = LoudnessValues{};
        tick.values.generation = generation;
    }
    // Rounds down for negative times too: -1 gives minute -1, not 0.
    const int64_t minute = (utcMs >= 0 ? utcMs : utcMs - 59'999) / 60'000;
    if (minuteIndex_ < 0) minuteIndex_ = minute;
    if (minute != minuteIndex_) {
        ComplianceRow row = minute_.Take(minuteIndex_ * 60'000);
        if (minuteMeasured_) {
            if (log_) tick.logError = log_->Append(row);
            tick.row = std::move(row);
        }
        minuteMeasured_ = false;
        minuteIndex_ = minute;
    }
    // Runs before the minute summary, which records the alarms active after this tick.
    tick.changes = alarms_.Tick(rules_, tick.values, measuring, audioPresent);
    history_.Add(utcMs, tick.values, measuring && audioPresent);
    if (measuring) {
        minute_.Add(tick.values, alarms_.ActiveNames());
        minuteMeasured_ = true;
    }
    last_ = tick;
    return tick;
}

} // namespace tessaly::meter::loudness
