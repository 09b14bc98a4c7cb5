// SPDX-License-Identifier: Apache-2.0
// The recent events as the HTTP status serves them, shared between the meter's thread
// (which adds each event as it is recorded) and the HTTP server's thread (which reads
// pages). Each event is turned into JSON once, when added; a reader copies only shared
// pointers under the lock, at most one answer's worth, so neither side waits long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "meter/monitoring/event_record.h"
#include "meter/monitoring/meter_snapshot.h"

namespace tessaly::meter::net {

class EventFeed {
public:
    static constexpr size_t kDefaultCapacity = 10000;

    explicit EventFeed(size_t capacity = kDefaultCapacity);

    // The meter's thread, for every recorded event (numbers rise by one).
    void Add(const events::EventRecord& record);
    // Numbers go on from an earlier run's: the first event added will be after `number`.
    void ContinueAfter(uint64_t number);
    // Any thread.
    EventPage Since(uint64_t since, size_t limit, size_t maxBytes) const;

private:
    struct Entry {
        uint64_t number;
        std::shared_ptr<const std::string> json;
    };
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    uint64_t last_ = 0;
    std::shared_ptr<const events::RunIdentity> identity_;
};

} // namespace tessaly::meter::net
