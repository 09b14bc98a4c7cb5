// SPDX-License-Identifier: Apache-2.0
// The loudness compliance log: one line a minute per meter in
// FOLDER/loudness-N-YYYY-MM-DD.csv (UTC), kept for a number of days, and read back for
// GET /loudness. File names are only ever made from numbers (the meter, a date), never
// from a request's text; files are regular files, links are not followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meter/loudness/loudness_meter.h"

namespace tessaly::meter::loudness {

inline constexpr std::string_view kComplianceHeader =
    "time_utc,momentary_max_lufs,short_term_max_lufs,integrated_lufs,true_peak_max_dbtp,alarms";
// What one request may span: a week of minutes (about 1 MB of JSON).
inline constexpr int64_t kMaxQuerySpanMs = int64_t(7) * 24 * 3600 * 1000;

struct ComplianceRow {
    int64_t minuteMs = 0; // start of the minute, UTC milliseconds
    // nullopt: nothing measured in that minute.
    std::optional<double> momentaryMax, shortTermMax, integrated, truePeakMax;
    std::string alarms; // loudness alarms active during the minute, comma-separated
};

// "2026-03-04T05:06:00Z,-21.3,-22.0,-23.1,-1.2,\"loudness_high,true_peak\"" (no line feed).
std::string ComplianceLine(const ComplianceRow& row);
// nullopt for a header, a torn or a foreign line.
std::optional<ComplianceRow> ParseComplianceLine(std::string_view line);
// "loudness-3-2026-03-04.csv" for the UTC day of `timeMs`.
std::string ComplianceFileName(int meter, int64_t timeMs);

// The minute's maxima, gathered tick by tick (level tick, meter's thread).
class MinuteSummary {
public:
    // A tick's values (maxima taken since the last tick) and the alarms active.
    void Add(const LoudnessValues& tick, const std::string& alarms);
    // The row for the minute that began at `minuteMs`; starts the next minute.
    ComplianceRow Take(int64_t minuteMs);

private:
    ComplianceRow row_;
};

// Appends rows to the day's file (written with its header when new) and removes the
// meter's files older than `keepDays` days once a day. Errors come back as text.
class ComplianceLog {
public:
    ComplianceLog(std::filesystem::path folder, int meter, uint32_t keepDays);
    // Returns "" or what went wrong (the row is lost; the next is tried again).
    std::string Append(const ComplianceRow& row);
    void SetKeepDays(uint32_t days) { keepDays_ = days; }
    // Removes the meter's files whose day lies more than keepDays before `nowMs`'s.
    void RemoveOld(int64_t nowMs);
    const std::filesystem::path& Folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    int meter_;
    uint32_t keepDays_;
    int64_t lastCleanDay_ = -1;
};

// GET /loudness's query: from and to as "2026-03-04T05:06:07Z" or "2026-03-04" (midnight
// UTC). Missing: to = now, from = to - 1 hour. Refused: other forms, from after to, more
// than a week. Returns the message for a 400 answer in `error`.
struct ComplianceQuery {
    int64_t fromMs = 0, toMs = 0;
};
std::optional<ComplianceQuery> ParseComplianceQuery(const std::string* from, const std::string* to,
                                                    int64_t nowMs, std::string& error);
// "2026-03-04T05:06:07Z" or "2026-03-04" as UTC milliseconds.
std::optional<int64_t> ParseUtcTime(std::string_view text);

// The rows of minutes starting within [fromMs, toMs], oldest first; files of other days
// are not opened, files over 4 MB are skipped.
std::vector<ComplianceRow> ReadComplianceRows(const std::filesystem::path& folder, int meter,
                                              int64_t fromMs, int64_t toMs);
// {"meter":N,"from":"...","to":"...","rows":[{...}]}
std::string ComplianceJson(int meter, const ComplianceQuery& query,
                           const std::vector<ComplianceRow>& rows);

} // namespace tessaly::meter::loudness
