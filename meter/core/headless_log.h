// The view of a meter without a window: what the window would show in its status line
// and state picture goes to standard error as one line per change, for the journal.
#pragma once

#include "meter/core/meter.h"

namespace tessaly::meter {

class HeadlessLog : public MeterView {
public:
    void ShowSourceStatus(const QString& text) override;
    void ShowStatePicture(AlertState state, const QImage& image) override;
    void ShowTitle(const QString& title) override;

private:
    const char* logged_ = nullptr;
};

// The state's name as the log prints it.
const char* AlertStateName(AlertState state);

} // namespace tessaly::meter
