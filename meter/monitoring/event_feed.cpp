// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/event_feed.h"

#include <algorithm>

#include "meter/monitoring/event_json.h"

namespace tessaly::meter::net {

// Keeps a bounded queue of events already turned into JSON, with a mutex guarding the queue, the
// last number and the identity. Add drops the oldest entry when full, and Since copies out a page
// of shared pointers. A capacity of 0 becomes 1, so Add has an entry to drop when full.
EventFeed::EventFeed(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

void EventFeed::Add(const events::EventRecord& record) {
    // Made outside the lock: the reader never waits for it.
    auto json = std::make_shared<const std::string>(events::EventJson(record));
    // Declared before the lock because locals are destroyed in reverse order.
    std::shared_ptr<const std::string> dropped;
    std::lock_guard lock(mutex_);
    if (entries_.size() == capacity_) {
        dropped = std::move(entries_.front().json); // freed after the lock is let go
        entries_.pop_front();
    }
    entries_.push_back({record.number, std::move(json)});
    last_ = record.number;
    if (record.identity) identity_ = record.identity;
}

void EventFeed::ContinueAfter(uint64_t number) {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) last_ = number;
}

EventPage EventFeed::Since(uint64_t since, size_t limit, size_t maxBytes) const {
    EventPage page;
    std::lock_guard lock(mutex_);
    page.last = last_;
    page.identity = identity_;
    // With no entries this is one past the last number, so first > last marks an empty feed.
    page.first = entries_.empty() ? last_ + 1 : entries_.front().number;
    if (entries_.empty() || since >= last_) return page;
    // The binary search needs entries in rising number order; since + 1 cannot wrap, as since is
    // below last_ here.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), since + 1,
                               [](const Entry& e, uint64_t n) { return e.number < n; });
    size_t bytes = 0;
    for (; it != entries_.end() && page.events.size() < limit; ++it) {
        // The first event goes in whatever its size, or a reader would be stuck before an event
        // larger than maxBytes.
        if (!page.events.empty() && bytes + it->json->size() > maxBytes) break;
        bytes += it->json->size() + 1;
        page.events.push_back(it->json);
    }
    return page;
}

} // namespace tessaly::meter::net
