// SPDX-License-Identifier: Apache-2.0
// The standard process_* series that Prometheus clients export, read from /proc/self, so
// that a meter's memory, CPU, open files and start appear under the names dashboards and
// alerts already use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::meter::net {

struct ProcessStats {
    double cpuSeconds = 0; // user + system
    double residentBytes = 0;
    double virtualBytes = 0;
    double startTimeSeconds = 0; // seconds since 1970
    std::optional<double> openFds;
    std::optional<double> maxFds;
};

// /proc/[pid]/stat's one line: the command name (field 2) may hold spaces and parentheses,
// so the fields are counted from its last ')'. bootTimeSeconds is /proc/stat's btime.
std::optional<ProcessStats> ParseProcStat(std::string_view stat, double ticksPerSecond,
                                          double pageBytes, double bootTimeSeconds);
// The "btime N" line of /proc/stat.
std::optional<double> ParseBootTime(std::string_view procStat);

// This process's figures; nullopt where /proc cannot be read.
std::optional<ProcessStats> ReadProcessStats();

// The families process_cpu_seconds_total, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_start_time_seconds, process_open_fds and
// process_max_fds, without labels (Prometheus adds job and instance); empty without stats.
std::string ProcessMetricsText(const std::optional<ProcessStats>& stats);

} // namespace tessaly::meter::net
