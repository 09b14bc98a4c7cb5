// The last events of the run in memory (10,000 by default), numbered from 1. Used on the
// meter's main thread only: the recorder adds, the HTTP server and the table read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "meter/events/event_record.h"

namespace tessaly::meter::events {

class EventHistory {
public:
    static constexpr size_t kDefaultCapacity = 10000;

    explicit EventHistory(size_t capacity = kDefaultCapacity);

    // Numbers the draft (one more than the last) and keeps it, dropping the oldest
    // record when full.
    const EventRecord& Add(EventDraft draft, int64_t timeMs);

    // Records numbered above `since`, oldest first, at most `limit` of them.
    std::vector<EventRecord> Since(uint64_t since, size_t limit) const;
    // The newest `limit` records, newest first (the history table).
    std::vector<EventRecord> NewestFirst(size_t limit) const;

    uint64_t LastNumber() const { return lastNumber_; }
    // The lowest number still kept (LastNumber() + 1 when empty): a reader that asks
    // since a lower number has missed records.
    uint64_t FirstNumber() const;
    size_t Size() const { return records_.size(); }
    size_t Capacity() const { return capacity_; }

private:
    size_t capacity_;
    uint64_t lastNumber_ = 0;
    std::deque<EventRecord> records_;
};

} // namespace tessaly::meter::events
