// SPDX-License-Identifier: Apache-2.0
#include "meter/loudness/compliance_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tessaly::meter::loudness {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr int64_t kDayMs = 24 * 3600 * 1000;
constexpr int64_t kMinuteMs = 60 * 1000;
// ReadComplianceRows skips a larger file as a whole, which bounds the memory one day can take.
constexpr off_t kMaxFileBytes = 4 * 1024 * 1024;

// Gives one decimal, or empty text for a missing or non-finite value. That text becomes an empty
// CSV field in ComplianceLine and null in JsonNumber.
std::string Value(const std::optional<double>& v) {
    if (!v || !std::isfinite(*v)) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *v);
    // A small negative value such as -0.04 rounds to "-0.0"; the sign is dropped.
    return std::strcmp(text, "-0.0") == 0 ? "0.0" : text;
}

// Cuts off the milliseconds rather than rounding. For four-digit years the text has 20 characters,
// the length ParseComplianceLine insists on.
std::string UtcSeconds(int64_t ms) {
    const sys_time<milliseconds> t{milliseconds{ms}};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> hms{t - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()));
    return text;
}

// Takes digits only, so signs and spaces are refused. There is no overflow check; the callers pass
// at most four characters.
std::optional<int> Digits(std::string_view s) {
    int v = 0;
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::optional<double> Field(std::string_view s) {
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be a number: "1.5x" is refused for its rest, and "inf" or "nan" because
    // they are not finite.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Alarm names are lower-case words joined by commas; anything else is not ours.
bool IsAlarmList(std::string_view s) {
    // An empty list passes, as a minute without alarms has one.
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || c == '_' || c == ','; });
}

int64_t DayOf(int64_t ms) {
    // Rounds down for times before 1970, where plain division would round towards zero: -1 gives
    // day -1, not day 0.
    return ms >= 0 ? ms / kDayMs : (ms - kDayMs + 1) / kDayMs;
}

// Starts with a comma, so it must follow another member of the same object.
void JsonNumber(std::string& out, const char* name, const std::optional<double>& v) {
    out += ",\"";
    out += name;
    out += "\":";
    const std::string text = Value(v);
    out += text.empty() ? "null" : text;
}

} // namespace

// The field order here is the one ParseComplianceLine expects. The line feed is left to Append.
std::string ComplianceLine(const ComplianceRow& r) {
    std::string line = UtcSeconds(r.minuteMs);
    for (const auto& v : {r.momentaryMax, r.shortTermMax, r.integrated, r.truePeakMax}) {
        line += ',';
        line += Value(v);
    }
    line += ',';
    // Quoted when it holds a comma, as CSV readers expect.
    line += r.alarms.find(',') != std::string::npos ? "\"" + r.alarms + "\"" : r.alarms;
    return line;
}

// Reads back what ComplianceLine writes. Only the first five commas separate fields; whatever
// follows is the alarm list, whose own commas stay in it, quoted or not. A malformed line gives no
// row, and ReadComplianceRows passes over it.
std::optional<ComplianceRow> ParseComplianceLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (int i = 0; i < 5; ++i) {
        const size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) return std::nullopt;
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    std::string_view alarms = line.substr(start);
    if (alarms.size() >= 2 && alarms.front() == '"' && alarms.back() == '"')
        alarms = alarms.substr(1, alarms.size() - 2);
    if (!IsAlarmList(alarms)) return std::nullopt;
    const auto time = ParseUtcTime(fields[0]);
    // ParseUtcTime also accepts a bare date, which is not enough for a row.
    if (!time || fields[0].size() != 20) return std::nullopt;
    ComplianceRow row;
    row.minuteMs = *time;
    // In the order of the CSV fields; values[0] belongs to fields[1], after the time.
    std::optional<double>* values[4] = {&row.momentaryMax, &row.shortTermMax, &row.integrated,
                                        &row.truePeakMax};
    for (size_t i = 0; i < 4; ++i) {
        *values[i] = Field(fields[i + 1]);
        // An empty field is a missing value and is fine; text that is not a number rejects the
        // whole row.
        if (!*values[i] && !fields[i + 1].empty()) return std::nullopt;
    }
    row.alarms = std::string(alarms);
    return row;
}

std::string ComplianceFileName(int meter, int64_t timeMs) {
    // The UTC day picks the file, so all rows of one day and meter share a name such as
    // loudness-1-2026-03-04.csv.
    const year_month_day ymd{sys_days{days{DayOf(timeMs)}}};
    char name[64];
    std::snprintf(name, sizeof name, "loudness-%d-%04d-%02u-%02u.csv", meter, int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()));
    return name;
}

// Accepts a date of 10 characters, meaning its midnight, or a full time of 20. The length check
// comes first because the fixed positions below rely on it.
std::optional<int64_t> ParseUtcTime(std::string_view s) {
    if (s.size() != 10 && s.size() != 20) return std::nullopt;
    if (s[4] != '-' || s[7] != '-') return std::nullopt;
    const auto y = Digits(s.substr(0, 4)), mo = Digits(s.substr(5, 2)), d = Digits(s.substr(8, 2));
    if (!y || !mo || !d) return std::nullopt;
    const year_month_day ymd{year{*y}, month{unsigned(*mo)}, day{unsigned(*d)}};
    // Refuses days the calendar lacks, such as 2026-02-30.
    if (!ymd.ok()) return std::nullopt;
    int64_t ms = int64_t(sys_days{ymd}.time_since_epoch().count()) * kDayMs;
    if (s.size() == 20) {
        if (s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z') return std::nullopt;
        const auto h = Digits(s.substr(11, 2)), mi = Digits(s.substr(14, 2)),
                   se = Digits(s.substr(17, 2));
        if (!h || !mi || !se || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;
        // 05:06:07 adds 18000 + 360 + 7 = 18367 seconds, so 18367000 ms.
        ms += (int64_t(*h) * 3600 + *mi * 60 + *se) * 1000;
    }
    return ms;
}

// Folds one tick into the minute being gathered; Take hands the result over. The maxima only rise,
// while the integrated value is the latest finite one, not the highest.
void MinuteSummary::Add(const LoudnessValues& tick, const std::string& alarms) {
    auto raise = [](std::optional<double>& held, double v) {
        if (std::isfinite(v) && (!held || v > *held)) held = v;
    };
    raise(row_.momentaryMax, tick.momentaryMax);
    raise(row_.shortTermMax, tick.shortTermMax);
    raise(row_.truePeakMax, tick.truePeak);
    if (std::isfinite(tick.rolling)) row_.integrated = tick.rolling;
    // Every alarm active at some tick of the minute, in the order they came.
    size_t start = 0;
    while (start < alarms.size()) {
        size_t end = alarms.find(',', start);
        if (end == std::string::npos) end = alarms.size();
        const std::string name = alarms.substr(start, end - start);
        // Commas around both the list and the name allow whole names only to match; otherwise
        // "audio" would be found inside "low_audio".
        const std::string list = "," + row_.alarms + ",";
        if (list.find("," + name + ",") == std::string::npos)
            row_.alarms += (row_.alarms.empty() ? "" : ",") + name;
        start = end + 1;
    }
}

ComplianceRow MinuteSummary::Take(int64_t minuteMs) {
    ComplianceRow row = std::move(row_);
    row.minuteMs = minuteMs;
    // Moving from the row leaves its optional values set, so without this reset they would carry
    // over into the next minute.
    row_ = ComplianceRow{};
    return row;
}

ComplianceLog::ComplianceLog(fs::path folder, int meter, uint32_t keepDays)
    : folder_(std::move(folder)), meter_(meter), keepDays_(keepDays) {}

// Returns empty text on success and otherwise a message for the caller. The file follows from the
// row's own time, so a new day starts a new file without any rotation step.
std::string ComplianceLog::Append(const ComplianceRow& row) {
    if (folder_.empty()) return "no folder for the loudness log (neither XDG_STATE_HOME nor HOME)";
    std::error_code ec;
    fs::create_directories(folder_, ec);
    const fs::path path = folder_ / ComplianceFileName(meter_, row.minuteMs);
    // O_NOFOLLOW refuses a symbolic link as the file itself, and O_NONBLOCK keeps the open from
    // waiting on a FIFO. The fstat check below then turns away whatever is not a regular file.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return path.string() + ": " + std::strerror(errno);
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return path.string() + ": not a regular file";
    }
    // Only an empty file gets the header, which goes out in the same write as its first row.
    if (st.st_size == 0) text = std::string(kComplianceHeader) + "\n";
    text += ComplianceLine(row) + "\n";
    const ssize_t n = ::write(fd, text.data(), text.size());
    // Saved at once, since close may change errno.
    const int error = errno;
    ::close(fd);
    if (n != ssize_t(text.size()))
        return path.string() + ": " + (n < 0 ? std::strerror(error) : "short write");
    // The row's time serves as the present, so the clean-up does not read the clock.
    RemoveOld(row.minuteMs);
    return {};
}

void ComplianceLog::RemoveOld(int64_t nowMs) {
    const int64_t today = DayOf(nowMs);
    if (today == lastCleanDay_ || folder_.empty()) return;
    // Set before the work: the folder is scanned once for each change of day, and a failed removal
    // is not retried until the next one.
    lastCleanDay_ = today;
    std::error_code ec;
    const std::string prefix = "loudness-" + std::to_string(meter_) + "-";
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        // The 14 characters after the prefix are a 10-character date and ".csv". The prefix ends
        // in a dash, so meter 1 does not match the files of meter 12.
        if (!name.starts_with(prefix) || name.size() != prefix.size() + 14 ||
            !name.ends_with(".csv"))
            continue;
        const auto day = ParseUtcTime(std::string_view(name).substr(prefix.size(), 10));
        // With keepDays 7 and today day 100, day 93 stays and day 92 goes.
        if (!day || today - DayOf(*day) <= int64_t(keepDays_)) continue;
        std::error_code statError;
        if (entry.is_symlink(statError) || !entry.is_regular_file(statError)) continue;
        fs::remove(entry.path(), statError);
    }
}

// A null from or to means it was not given: to then defaults to now, and from to one hour before
// to. On bad input error is set and nothing is returned.
std::optional<ComplianceQuery> ParseComplianceQuery(const std::string* from, const std::string* to,
                                                    int64_t nowMs, std::string& error) {
    ComplianceQuery q;
    q.toMs = nowMs;
    if (to) {
        const auto t = ParseUtcTime(*to);
        if (!t) {
            error = "to must be a UTC time as 2026-03-04T05:06:07Z or a date as 2026-03-04";
            return std::nullopt;
        }
        q.toMs = *t;
    }
    // Worked out after to has been read, so the hour counts back from the requested end.
    q.fromMs = q.toMs - 3600 * 1000;
    if (from) {
        const auto f = ParseUtcTime(*from);
        if (!f) {
            error = "from must be a UTC time as 2026-03-04T05:06:07Z or a date as 2026-03-04";
            return std::nullopt;
        }
        q.fromMs = *f;
    }
    // Equal times pass and ask for a single instant.
    if (q.fromMs > q.toMs) {
        error = "from must not be after to";
        return std::nullopt;
    }
    if (q.toMs - q.fromMs > kMaxQuerySpanMs) {
        error = "from and to may be at most 7 days apart";
        return std::nullopt;
    }
    return q;
}

// Both ends are inclusive. Days without a readable file add no rows and are not reported.
std::vector<ComplianceRow> ReadComplianceRows(const fs::path& folder, int meter, int64_t fromMs,
                                              int64_t toMs) {
    std::vector<ComplianceRow> rows;
    if (folder.empty()) return rows;
    // One file per UTC day touched: 23:30 to 00:30 opens two.
    for (int64_t day = DayOf(fromMs); day <= DayOf(toMs); ++day) {
        const fs::path path = folder / ComplianceFileName(meter, day * kDayMs);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        std::string text;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes) {
            text.resize(size_t(st.st_size));
            const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
            // Cut to the bytes really read, so no zero filling is parsed as text; a failed read
            // leaves nothing.
            text.resize(n > 0 ? size_t(n) : 0);
        }
        ::close(fd);
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            if (end == std::string::npos) break; // a line still being written
            if (auto row = ParseComplianceLine(std::string_view(text).substr(start, end - start));
                row && row->minuteMs >= fromMs && row->minuteMs <= toMs)
                rows.push_back(std::move(*row));
            start = end + 1;
        }
    }
    // Rows stand in a file in the order they were appended, which need not be time order. The
    // stable sort keeps that order for rows of the same minute.
    std::stable_sort(rows.begin(), rows.end(), [](const ComplianceRow& a, const ComplianceRow& b) {
        return a.minuteMs < b.minuteMs;
    });
    return rows;
}

// Builds the reply by hand, with rows in the order given and null for values that are missing.
std::string ComplianceJson(int meter, const ComplianceQuery& q,
                           const std::vector<ComplianceRow>& rows) {
    std::string out = "{\"meter\":" + std::to_string(meter) + ",\"from\":\"" +
                      UtcSeconds(q.fromMs) + "\",\"to\":\"" + UtcSeconds(q.toMs) + "\",\"rows\":[";
    bool first = true;
    for (const ComplianceRow& r : rows) {
        if (!first) out += ',';
        first = false;
        out += "{\"time\":\"" + UtcSeconds(r.minuteMs) + "\"";
        JsonNumber(out, "momentary_max_lufs", r.momentaryMax);
        JsonNumber(out, "short_term_max_lufs", r.shortTermMax);
        JsonNumber(out, "integrated_lufs", r.integrated);
        JsonNumber(out, "true_peak_max_dbtp", r.truePeakMax);
        out += ",\"alarms\":[";
        // Names were checked as lower-case words when read: no escaping is needed.
        size_t start = 0;
        bool firstName = true;
        while (start < r.alarms.size()) {
            size_t end = r.alarms.find(',', start);
            if (end == std::string::npos) end = r.alarms.size();
            // IsAlarmList lets stray commas through, so empty names are skipped here: "a,,b" gives
            // two names.
            if (end > start) {
                if (!firstName) out += ',';
                firstName = false;
                out += "\"" + r.alarms.substr(start, end - start) + "\"";
            }
            start = end + 1;
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

} // namespace tessaly::meter::loudness
