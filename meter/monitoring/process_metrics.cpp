// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/process_metrics.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "meter/monitoring/prometheus_text.h"

namespace tessaly::meter::net {

namespace {

// Turns the process's own entries under /proc into Prometheus text. ReadProcessStats reads the
// files and system values and hands them to ParseBootTime and ParseProcStat, which work only on
// their arguments; ProcessMetricsText then formats the result. A missing CPU, memory, start or
// boot figure makes the whole result nullopt, while the two descriptor figures may be absent one
// by one.
std::optional<double> Number(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end check is what refuses
    // "12x"; empty text fails through ec.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The words are views into `text`, so they are valid only as long as the characters the caller
// passed.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n'))
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\n')
            ++i;
        // Trailing blanks leave i equal to start at the end of the text; without this test they
        // would add an empty word.
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// A file that cannot be opened gives an empty string, which both parsers turn into nullopt.
std::string ReadWhole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::optional<ProcessStats> ParseProcStat(std::string_view stat, double ticksPerSecond,
                                          double pageBytes, double bootTimeSeconds) {
    const size_t close = stat.rfind(')');
    if (close == std::string_view::npos || ticksPerSecond <= 0) return std::nullopt;
    // Field 3 (the state) is the first word after the name; fields are numbered from 1.
    const std::vector<std::string_view> w = Words(stat.substr(close + 1));
    // Field 14 is w[11], as the list starts at field 3. A line too short for the field asked gives
    // nullopt instead of a read past the end.
    auto field = [&](size_t n) { return n - 3 < w.size() ? Number(w[n - 3]) : std::nullopt; };
    const auto utime = field(14), stime = field(15), start = field(22), vsize = field(23),
               rss = field(24);
    if (!utime || !stime || !start || !vsize || !rss) return std::nullopt;
    ProcessStats s;
    // Both times are in clock ticks: 250 user and 50 system at 100 ticks a second make 3 seconds.
    s.cpuSeconds = (*utime + *stime) / ticksPerSecond;
    // The kernel gives the start in ticks since boot, so the boot time is added to reach seconds
    // since 1970.
    s.startTimeSeconds = bootTimeSeconds + *start / ticksPerSecond;
    s.virtualBytes = *vsize;
    // rss is counted in pages, unlike vsize, which is in bytes already.
    s.residentBytes = *rss * pageBytes;
    return s;
}

std::optional<double> ParseBootTime(std::string_view procStat) {
    for (size_t at = 0; at < procStat.size();) {
        size_t end = procStat.find('\n', at);
        if (end == std::string_view::npos) end = procStat.size();
        const std::string_view line = procStat.substr(at, end - at);
        if (line.starts_with("btime ")) return Number(line.substr(6));
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<ProcessStats> ReadProcessStats() {
    // The boot time never changes, and /proc/stat grows with the machine's processors and
    // interrupts: read it once.
    static const std::optional<double> boot = ParseBootTime(ReadWhole("/proc/stat"));
    if (!boot) return std::nullopt;
    auto s = ParseProcStat(ReadWhole("/proc/self/stat"), double(sysconf(_SC_CLK_TCK)),
                           double(sysconf(_SC_PAGESIZE)), *boot);
    if (!s) return std::nullopt;
    std::error_code ec;
    double fds = 0;
    // The error_code forms keep a failing walk from throwing. The count includes the descriptor
    // the walk itself holds on the directory.
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        ++fds;
    }
    // An error part way leaves openFds unset, so a partial count is not reported.
    if (!ec) s->openFds = fds;
    rlimit limit{};
    // An unlimited process has no number to give, so maxFds stays unset.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        s->maxFds = double(limit.rlim_cur);
    }
    return s;
}

std::string ProcessMetricsText(const std::optional<ProcessStats>& stats) {
    if (!stats) return {};
    ExpositionBuilder b;
    b.Family("process_cpu_seconds_total", "counter",
             "Total user and system CPU time spent in seconds.");
    b.Sample({}, stats->cpuSeconds);
    b.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    b.Sample({}, stats->residentBytes);
    b.Family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    b.Sample({}, stats->virtualBytes);
    b.Family("process_start_time_seconds", "gauge",
             "Start time of the process since unix epoch in seconds.");
    b.Sample({}, stats->startTimeSeconds);
    // An unset figure leaves out its HELP and TYPE lines too; a 0 would read as a measurement.
    if (stats->openFds) {
        b.Family("process_open_fds", "gauge", "Number of open file descriptors.");
        b.Sample({}, *stats->openFds);
    }
    if (stats->maxFds) {
        b.Family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
        b.Sample({}, *stats->maxFds);
    }
    return b.Text();
}

} // namespace tessaly::meter::net
