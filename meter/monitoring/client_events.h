// SPDX-License-Identifier: Apache-2.0
// Which status-client changes become events. A display connects now and then, and each
// connect and leave is worth a line; a port scanner or a client in a reconnect loop
// connects thousands of times. In each minute the first changes are recorded one by one;
// the rest are counted, and one summary records them when the minute is over.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "meter/monitoring/event_record.h"

namespace tessaly::meter::events {

class ClientEvents {
public:
    static constexpr int64_t kWindowMs = 60000;
    static constexpr int kRecordedPerWindow = 6;

    enum class Change { Connected, Left, Rejected };
    // A change at `nowMs` (a steady clock) with `clients` connected after it: the events
    // to record now (the summary of a minute that is over, then this one unless it is
    // only counted).
    std::vector<EventDraft> Changed(EventDraft event, Change change, int clients, int64_t nowMs);
    // After every level tick: the summary, once the minute with counted changes is over.
    std::optional<EventDraft> Tick(int64_t nowMs);

private:
    bool open_ = false;
    int64_t windowStartMs_ = 0;
    int recorded_ = 0;
    uint64_t connected_ = 0, left_ = 0, rejected_ = 0;
    int clients_ = 0;
};

} // namespace tessaly::meter::events
