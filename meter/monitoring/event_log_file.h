// SPDX-License-Identifier: Apache-2.0
// Appends event lines to $XDG_STATE_HOME/tessaly/events-N.jsonl from a thread of its own,
// so that a slow or stuck disk never holds up the meter. The caller hands lines over a
// bounded single-producer queue (lines beyond it are dropped and counted). The file is
// rotated before it would pass the size limit: events-N.jsonl becomes events-N.1.jsonl,
// that one events-N.2.jsonl, and so on; the oldest beyond the files kept is deleted.
// A write failure is reported once (until a write succeeds again) and never stops anything.
// The file is opened without following links, and anything but a regular file in its
// place is refused (and reported once). Every run, and every line after a failed write,
// starts on a line of its own, so that a line cut short is never glued to the next.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::meter::events {

// $XDG_STATE_HOME/tessaly when XDG_STATE_HOME is an absolute path, else
// $HOME/.local/state/tessaly; empty when neither is known. Either argument may be null.
std::filesystem::path EventLogFolder(const char* xdgStateHome, const char* home);
// The same from the process environment.
std::filesystem::path EventLogFolderFromEnvironment();

// The number of the last whole event line in events-N.jsonl (else events-N.1.jsonl), 0
// when there is none: the next run numbers on from it. Reads regular files only, without
// following links, and only their last 64 KiB.
uint64_t LastLoggedNumber(const std::filesystem::path& folder, int meter);

struct EventLogOptions {
    std::filesystem::path folder;
    int meter = 1;                      // N in events-N.jsonl
    uint64_t rotateBytes = 10ull << 20; // 10 MiB
    int filesKept = 5;                  // the current file and four older ones
    size_t queueLines = 4096;
};

class EventLogFile {
public:
    // `report` gets one line of text for each failure worth telling; it is called on the
    // writer thread, which can outlive this object: it must stay callable until exit
    // (writing to standard error, say).
    EventLogFile(EventLogOptions options, std::function<void(const std::string&)> report);
    // Writes what is queued and ends the thread; when the disk does not let it finish
    // within two seconds the thread is left to end by itself, so exit never hangs.
    ~EventLogFile();
    EventLogFile(const EventLogFile&) = delete;
    EventLogFile& operator=(const EventLogFile&) = delete;

    // One caller thread only. Adds a line feed. False when the queue was full.
    bool Append(std::string line);
    // Waits up to `limit` for the queue to be written; true when it was.
    bool Flush(std::chrono::milliseconds limit);

    std::filesystem::path CurrentPath() const;
    std::filesystem::path RotatedPath(int generation) const;
    uint64_t Dropped() const;   // queue full
    uint64_t LostLines() const; // write failed

private:
    // Shared with the writer thread, which may outlive this object when the disk hangs.
    struct Writer;
    std::shared_ptr<Writer> writer_;
};

} // namespace tessaly::meter::events
