// SPDX-License-Identifier: Apache-2.0
#include "meter/app/meter_view.h"

#include <thread>

namespace tessaly::meter {

// Passes each call on to the registered views, whose pointers sit in atomic slots that threads can
// read without a lock. Add claims the first empty slot and returns false when there is none. Calls
// made through EachFromCapture are counted, and Remove waits for that count to reach zero; the
// other calls are not waited for.
bool MeterViews::Add(MeterView& view) {
    for (auto& slot : views_) {
        MeterView* empty = nullptr;
        if (slot.compare_exchange_strong(empty, &view)) return true;
    }
    return false;
}

void MeterViews::Remove(MeterView& view) {
    for (auto& slot : views_) {
        // Set anew for each slot, because a failed exchange overwrites it with what the slot held.
        MeterView* added = &view;
        slot.compare_exchange_strong(added, nullptr);
    }
    // The slots are cleared first, so calls that start now miss the view and only running ones
    // matter. Calling Remove from inside a counted call would wait for itself forever.
    while (captureCalls_.load() > 0)
        std::this_thread::yield();
}

template <typename Call> void MeterViews::Each(Call call) {
    for (auto& slot : views_)
        if (MeterView* view = slot.load()) call(*view);
}

template <typename Call> void MeterViews::EachFromCapture(Call call) {
    // Counted before any slot is read; otherwise Remove could see zero while a pointer was already
    // loaded but not yet used.
    ++captureCalls_;
    Each(call);
    --captureCalls_;
}

void MeterViews::ShowState(const MeterState& state, unsigned parts) {
    Each([&](MeterView& v) { v.ShowState(state, parts); });
}
void MeterViews::ShowVideoCondition(const QString& text) {
    Each([&](MeterView& v) { v.ShowVideoCondition(text); });
}
void MeterViews::ShowStatePicture(AlertState state, const QImage& image) {
    Each([&](MeterView& v) { v.ShowStatePicture(state, image); });
}
void MeterViews::ShowLevels(const FramePeaks& peaks) {
    EachFromCapture([&](MeterView& v) { v.ShowLevels(peaks); });
}
void MeterViews::ShowVideoFrame(const NdiVideoFrame& frame, int tally) {
    EachFromCapture([&](MeterView& v) { v.ShowVideoFrame(frame, tally); });
}
void MeterViews::ClearLevelActivity() {
    EachFromCapture([](MeterView& v) { v.ClearLevelActivity(); });
}
void MeterViews::ShowLoudness(const loudness::LoudnessValues& values, bool measuring) {
    Each([&](MeterView& v) { v.ShowLoudness(values, measuring); });
}
void MeterViews::ShowSources(const SourceList& list) {
    Each([&](MeterView& v) { v.ShowSources(list); });
}
void MeterViews::ShowEvent(const events::EventRecord& record) {
    Each([&](MeterView& v) { v.ShowEvent(record); });
}

} // namespace tessaly::meter
