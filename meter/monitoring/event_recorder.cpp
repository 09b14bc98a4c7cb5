// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/event_recorder.h"

#include <chrono>

#include "common/line_writer.h"

#include "meter/monitoring/event_json.h"
#include "meter/monitoring/event_text.h"

namespace tessaly::meter::events {

int64_t NowUtcMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

EventRecorder::EventRecorder(std::unique_ptr<EventLogFile> log, LineSink errorLine,
                             std::function<int64_t()> clock)
    : log_(std::move(log)), errorLine_(std::move(errorLine)), clock_(std::move(clock)) {
    if (!clock_) clock_ = NowUtcMs;
}

const EventRecord& EventRecorder::Record(EventDraft draft) {
    const EventRecord& record = history_.Add(std::move(draft), clock_());
    if (log_) log_->Append(EventJson(record));
    // One line per change for the journal: relay switches follow the state changes
    // already told, and would be most of the lines.
    if (record.kind != EventKind::RelaySwitched && record.kind != EventKind::RelayFlashing) {
        if (errorLine_)
            errorLine_(EventLine(record));
        else
            LogLine(EventPriority(record), EventLine(record));
    }
    for (const Listener& listener : listeners_)
        listener(record);
    return record;
}

} // namespace tessaly::meter::events
