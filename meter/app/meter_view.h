// SPDX-License-Identifier: Apache-2.0
// What a meter tells its views (the window, the headless log, a test), and the list of
// views one meter tells. A view only shows: nothing the meter decides reads a view back,
// so a meter with a window and one without act alike on every input.
#pragma once

#include <QImage>
#include <QString>
#include <array>
#include <atomic>
#include <vector>

#include "common/alert_state.h"
#include "meter/model/peak_meter.h"
#include "meter/model/meter_state.h"
#include "meter/monitoring/event_record.h"
#include "meter/loudness/loudness_meter.h"
#include "platform/ndi/ndi_runtime.h"

namespace tessaly::meter {

class SourceList;

// Every call comes on the meter's thread, except those marked as the capture thread's.
// The defaults show nothing.
class MeterView {
public:
    virtual ~MeterView() = default;
    // The meter's state after a change; `parts` (StatePart bits) says what changed. The
    // view words what it shows itself (meter/core/state_texts.h).
    virtual void ShowState(const MeterState&, unsigned /*parts*/) {}
    // The picture's conditions over the video box ("VIDEO FROZEN"); empty: none.
    virtual void ShowVideoCondition(const QString&) {}
    virtual void ShowStatePicture(AlertState, const QImage&) {}
    // Capture thread: the frame's float and integer peaks (the meter bar's atomics).
    virtual void ShowLevels(const FramePeaks&) {}
    // Capture thread: a received picture and the source's tally; a view that paints
    // converts it, a headless meter lets it go.
    virtual void ShowVideoFrame(const NdiVideoFrame&, int /*tally*/) {}
    // The held peaks were cleared (either thread): a bar drops what it keeps of them.
    virtual void ClearLevelActivity() {}
    // After every level tick: the loudness of the judged channels (all -inf while
    // nothing is measured).
    virtual void ShowLoudness(const loudness::LoudnessValues&, bool /*measuring*/) {}
    // The source list's items or selection may have changed.
    virtual void ShowSources(const SourceList&) {}
    // An event was recorded (the event history's newest).
    virtual void ShowEvent(const events::EventRecord&) {}
};

// The views of one meter, told one after another in the order they were added. Views
// are added and removed on the meter's thread; the capture thread reads the slots, so
// each is an atomic, and removing waits for a capture-thread call already inside the
// view (these never wait for the meter's thread) before the view may go.
class MeterViews final : public MeterView {
public:
    static constexpr size_t kMaxViews = 4;

    // False when all slots are taken.
    bool Add(MeterView& view);
    void Remove(MeterView& view);

    void ShowState(const MeterState& state, unsigned parts) override;
    void ShowVideoCondition(const QString& text) override;
    void ShowStatePicture(AlertState state, const QImage& image) override;
    void ShowLevels(const FramePeaks& peaks) override;
    void ShowVideoFrame(const NdiVideoFrame& frame, int tally) override;
    void ClearLevelActivity() override;
    void ShowLoudness(const loudness::LoudnessValues& values, bool measuring) override;
    void ShowSources(const SourceList& list) override;
    void ShowEvent(const events::EventRecord& record) override;

private:
    template <typename Call> void Each(Call call);
    // The capture thread's calls, counted while they run.
    template <typename Call> void EachFromCapture(Call call);

    std::array<std::atomic<MeterView*>, kMaxViews> views_{};
    std::atomic<int> captureCalls_{0};
};

} // namespace tessaly::meter
