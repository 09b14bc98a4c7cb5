/*
 * Holds a bounded queue of numbered event records and answers reads by number or by age. Because
 * Add alone hands out numbers, one at a time, the kept numbers have no gaps, and Since can index
 * instead of searching.
 */
#include "meter/events/event_history.h"

#include <algorithm>

namespace tessaly::meter::events {

// A capacity of 0 becomes 1, so Add has a record to return.
EventHistory::EventHistory(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

const EventRecord& EventHistory::Add(EventDraft draft, int64_t timeMs) {
    if (records_.size() == capacity_) records_.pop_front();
    records_.push_back(EventRecord{++lastNumber_, timeMs, draft.kind, std::move(draft.fields)});
    return records_.back();
}

uint64_t EventHistory::FirstNumber() const {
    return records_.empty() ? lastNumber_ + 1 : records_.front().number;
}

std::vector<EventRecord> EventHistory::Since(uint64_t since, size_t limit) const {
    std::vector<EventRecord> out;
    if (records_.empty() || since >= lastNumber_) return out;
    // Numbers are consecutive, so the first wanted record's place is arithmetic.
    uint64_t first = std::max(since + 1, records_.front().number);
    size_t start = static_cast<size_t>(first - records_.front().number);
    // Here since < lastNumber_, so start lies inside the deque. With 4 to 8 kept, since 5 gives
    // start 2.
    size_t count = std::min(limit, records_.size() - start);
    out.assign(records_.begin() + static_cast<std::ptrdiff_t>(start),
               records_.begin() + static_cast<std::ptrdiff_t>(start + count));
    return out;
}

std::vector<EventRecord> EventHistory::NewestFirst(size_t limit) const {
    size_t count = std::min(limit, records_.size());
    return std::vector<EventRecord>(records_.rbegin(),
                                    records_.rbegin() + static_cast<std::ptrdiff_t>(count));
}

} // namespace tessaly::meter::events
