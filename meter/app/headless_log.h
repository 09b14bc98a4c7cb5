// SPDX-License-Identifier: Apache-2.0
// The view of a meter without a window: what the window would show in its status line
// and state picture goes to standard error as one line per change, for the journal,
// through common/line_writer.h, so that no reader of standard error can stop the meter.
#pragma once

#include "meter/app/meter.h"
#include "meter/loudness/loudness_text.h"

namespace tessaly::meter {

class HeadlessLog : public MeterView {
public:
    void ShowState(const MeterState& state, unsigned parts) override;
    void ShowStatePicture(AlertState state, const QImage& image) override;
    // One line a minute at most while a source is measured.
    void ShowLoudness(const loudness::LoudnessValues& values, bool measuring) override;

private:
    const char* logged_ = nullptr;
    loudness::OncePerMinute loudnessGate_;
};

// The state's name as the log prints it.
const char* AlertStateName(AlertState state);

// Qt's own messages take the same way (a blocked standard error must not hold up the
// thread that Qt warns on), with their priorities.
void RouteQtMessagesToLog();

} // namespace tessaly::meter
