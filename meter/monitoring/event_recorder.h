// SPDX-License-Identifier: Apache-2.0
// Where every event goes: numbered into the history, written to the log file, printed as
// one line on standard error (relay switches only to the history and the log), and handed
// to the listeners (the table, the hooks). Main thread only; nothing here waits for a
// disk, a network or a reader of standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "meter/monitoring/event_history.h"
#include "meter/monitoring/event_log_file.h"

namespace tessaly::meter::events {

// Milliseconds since 1970 by the system clock.
int64_t NowUtcMs();

class EventRecorder {
public:
    using Listener = std::function<void(const EventRecord&)>;
    using LineSink = std::function<void(const std::string&)>;

    // `log` may be null (no file); `errorLine` gets the readable line (by default standard
    // error through common/line_writer.h, alarms as warnings); `clock` gives the time
    // (NowUtcMs by default).
    EventRecorder(std::unique_ptr<EventLogFile> log, LineSink errorLine = {},
                  std::function<int64_t()> clock = {});

    const EventRecord& Record(EventDraft draft);
    void AddListener(Listener listener) { listeners_.push_back(std::move(listener)); }

    const EventHistory& History() const { return history_; }
    EventHistory& History() { return history_; }
    EventLogFile* Log() { return log_.get(); }

private:
    EventHistory history_;
    std::unique_ptr<EventLogFile> log_;
    LineSink errorLine_;
    std::function<int64_t()> clock_;
    std::vector<Listener> listeners_;
};

} // namespace tessaly::meter::events
