// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/event_history.h"

#include <algorithm>

namespace tessaly::meter::events {

// Numbers records and keeps at most capacity_ of them, giving up routine events before others. Add
// makes room first and then appends, so the records stay in rising number order, which Since
// relies on. The count in routine_ must follow each add and drop.
EventHistory::EventHistory(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

void EventHistory::ContinueAfter(uint64_t lastNumber) {
    if (records_.empty()) lastNumber_ = std::max(lastNumber_, lastNumber);
}

void EventHistory::SetIdentity(std::shared_ptr<const RunIdentity> identity) {
    identity_ = std::move(identity);
}

void EventHistory::DropOne() {
    auto victim = records_.begin();
    // A count above zero means the search finds a record; otherwise the oldest of all goes.
    if (routine_ > 0)
        victim = std::find_if(records_.begin(), records_.end(),
                              [](const EventRecord& r) { return IsRoutineEvent(r.kind); });
    // Has to come before the erase, which ends the record that victim points to.
    if (IsRoutineEvent(victim->kind)) --routine_;
    records_.erase(victim);
}

const EventRecord& EventHistory::Add(EventDraft draft, int64_t timeMs) {
    // Dropping first means the new record is never the victim, even if it is routine.
    if (records_.size() >= capacity_) DropOne();
    if (IsRoutineEvent(draft.kind)) ++routine_;
    records_.push_back(
        EventRecord{++lastNumber_, timeMs, draft.kind, std::move(draft.fields), identity_});
    return records_.back();
}

uint64_t EventHistory::FirstNumber() const {
    return records_.empty() ? lastNumber_ + 1 : records_.front().number;
}

std::vector<EventRecord> EventHistory::Since(uint64_t since, size_t limit) const {
    // Searches by number, since drops from the middle leave gaps: with 3, 5 and 9 held, since 4
    // starts at 5 and since 5 at 9.
    auto first = std::upper_bound(records_.begin(), records_.end(), since,
                                  [](uint64_t n, const EventRecord& r) { return n < r.number; });
    const size_t count = std::min<size_t>(limit, static_cast<size_t>(records_.end() - first));
    return std::vector<EventRecord>(first, first + static_cast<std::ptrdiff_t>(count));
}

std::vector<EventRecord> EventHistory::NewestFirst(size_t limit) const {
    size_t count = std::min(limit, records_.size());
    return std::vector<EventRecord>(records_.rbegin(),
                                    records_.rbegin() + static_cast<std::ptrdiff_t>(count));
}

} // namespace tessaly::meter::events
