// SPDX-License-Identifier: Apache-2.0
// Lines for standard error (the journal under systemd) written by a thread of their own,
// so that a reader who stops reading (a paused terminal, a full pipe, a stalled
// supervisor) can never hold up the thread that has something to say. Callers hand lines
// to a bounded queue and go on; lines beyond it are dropped and counted, and the count is
// said once as soon as writing works again. Only the writer thread may block.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tessaly {

// The journal's priorities (syslog levels): alarms are warnings.
enum class LogPriority { Error = 3, Warning = 4, Info = 6 };

// True when `journalStream` ("DEVICE:INODE", as systemd sets JOURNAL_STREAM) names the
// file that `fd` is open on: then lines carry "<N>" priority prefixes the journal reads.
bool IsJournalStream(const char* journalStream, int fd);

struct LineWriterOptions {
    int fd = 2;
    bool journal = false; // "<N>" before each line
    size_t maxLines = 1000;
    size_t maxBytes = 256 * 1024;
    size_t maxLineBytes = 8192; // longer lines are cut
};

class LineWriter {
public:
    explicit LineWriter(LineWriterOptions options);
    // Waits up to a second for the queue to be written, then leaves the thread to end
    // with the process.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Any thread. Escapes control characters (common/line_escape.h) and queues the line;
    // false when it was dropped.
    bool Write(LogPriority priority, std::string_view text);
    // Waits up to `limit` for every queued line to be written; true when they were.
    bool Flush(std::chrono::milliseconds limit);
    uint64_t Dropped() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The process's standard error, made at first use and kept until the process ends (at
// exit its queue gets a second to drain). Journal prefixes when JOURNAL_STREAM names it.
void LogLine(LogPriority priority, std::string_view text);
bool FlushLog(std::chrono::milliseconds limit);
uint64_t LogLinesDropped();

} // namespace tessaly
