// SPDX-License-Identifier: Apache-2.0
// The last events in memory (10,000 by default), numbered on from the last run's number.
// Used on the meter's main thread only: the recorder adds, the HTTP server and the table
// read. When full, the oldest routine event (relay, status clients) goes first, so that
// alarms and source changes are never pushed out by them; numbers then have gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "meter/monitoring/event_record.h"

namespace tessaly::meter::events {

class EventHistory {
public:
    static constexpr size_t kDefaultCapacity = 10000;

    explicit EventHistory(size_t capacity = kDefaultCapacity);

    // Before the first Add: numbers go on after `lastNumber` (the last run's, from its log).
    void ContinueAfter(uint64_t lastNumber);
    // The run every record from now on belongs to.
    void SetIdentity(std::shared_ptr<const RunIdentity> identity);
    const std::shared_ptr<const RunIdentity>& Identity() const { return identity_; }

    // Numbers the draft (one more than the last) and keeps it, dropping the oldest
    // routine record when full, or the oldest of all when there is none.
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
    void DropOne();

    size_t capacity_;
    uint64_t lastNumber_ = 0;
    size_t routine_ = 0; // routine records kept
    std::shared_ptr<const RunIdentity> identity_;
    std::deque<EventRecord> records_; // rising numbers
};

} // namespace tessaly::meter::events
