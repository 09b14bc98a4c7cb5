// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/client_events.h"

#include "meter/monitoring/event_makers.h"

namespace tessaly::meter::events {

// Limits how many client changes become events: a window opens at the first change, lets the first
// six through and counts later ones by kind. Tick closes the window and turns the counts into one
// summary.
std::vector<EventDraft> ClientEvents::Changed(EventDraft event, Change change, int clients,
                                              int64_t nowMs) {
    std::vector<EventDraft> out;
    // Must run before clients_ is updated and the window is tested: the summary then shows the
    // clients before this change, and this change opens a new window.
    if (auto summary = Tick(nowMs)) out.push_back(std::move(*summary));
    if (change != Change::Rejected) clients_ = clients;
    if (!open_) {
        open_ = true;
        windowStartMs_ = nowMs;
        recorded_ = 0;
    }
    if (recorded_ < kRecordedPerWindow) {
        ++recorded_;
        out.push_back(std::move(event));
        return out;
    }
    switch (change) {
    case Change::Connected:
        ++connected_;
        break;
    case Change::Left:
        ++left_;
        break;
    case Change::Rejected:
        ++rejected_;
        break;
    }
    return out;
}

std::optional<EventDraft> ClientEvents::Tick(int64_t nowMs) {
    if (!open_ || nowMs - windowStartMs_ < kWindowMs) return std::nullopt;
    open_ = false;
    if (connected_ + left_ + rejected_ == 0) return std::nullopt;
    // Adding 500 rounds to the nearest second: 60499 ms gives 60, 60500 ms gives 61.
    EventDraft summary = StatusClientsSummaryEvent(connected_, left_, rejected_, clients_,
                                                   (nowMs - windowStartMs_ + 500) / 1000);
    connected_ = left_ = rejected_ = 0;
    return summary;
}

} // namespace tessaly::meter::events
