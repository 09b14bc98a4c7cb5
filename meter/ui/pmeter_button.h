// SPDX-License-Identifier: Apache-2.0
// PMeterButton: the level meter bar of the main window, two horizontal segmented bars
// (channel 0 above channel 1) on a -60 to +20 dBu scale with labels and over boxes.
// The state and rules live in MeterBarModel; this control only paints it and runs the
// 18 ms refresh. It fills no background of its own, so the unlit part of each bar shows
// the parent window through.
#pragma once

#include <QBasicTimer>
#include <QWidget>

#include "meter/model/meter_bar_model.h"

namespace tessaly::meter {

class PMeterButton : public QWidget {
public:
    static constexpr int kRefreshMs = 18;
    static constexpr int kStaticEdge = 1; // the sunken edge around the client area

    explicit PMeterButton(QWidget* parent = nullptr);

    // Starts the 18 ms refresh (main window start-up).
    void Start();
    bool IsRunning() const { return refresh_.isActive(); }
    int RefreshTimerId() const { return refresh_.timerId(); }

    // Capture thread: the frame's float and integer peaks. Touches only the model's
    // atomics, never the widget.
    void SetLevels(float peak0, float peak1, int32_t intPeak0, int32_t intPeak1) {
        model_.SetLevels(peak0, peak1, intPeak0, intPeak1);
    }
    // Window thread: the level reference (true = SMPTE) and the activity values.
    void SetSmpte(bool smpte) { model_.SetSmpte(smpte); }
    bool IsSmpte() const { return model_.IsSmpte(); }
    bool AnyActivity() const { return model_.AnyActivity(); }
    void ClearActivity() { model_.ClearActivity(); }

    // One refresh step and, when the bar would look different, a repaint; what the timer
    // runs.
    void RefreshTick();

    MeterBarModel& Model() { return model_; }
    const MeterBarModel& Model() const { return model_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // What a paint shows; a refresh that would show the same asks for no paint, which
    // keeps an idle or steady meter cheap.
    struct Shown {
        int pos[2] = {-1, -1};
        bool over = false;
        bool smpte = false;
        bool operator==(const Shown&) const = default;
    };
    Shown Wanted() const;

    MeterBarModel model_;
    QBasicTimer refresh_;
    Shown painted_;
};

} // namespace tessaly::meter
