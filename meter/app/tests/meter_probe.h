// SPDX-License-Identifier: Apache-2.0
// Steps a meter on a simulated clock: audio frames as the capture thread hands them over
// and level ticks when the test says, with no capture thread and no timer involved.
#pragma once

#include "meter/app/meter.h"

namespace tessaly::meter {

class MeterProbe {
public:
    explicit MeterProbe(Meter& meter) : meter_(meter) {}

    // Whether the capture receives (the probe found frames).
    void SetReceiving(bool receiving) { meter_.session_->m_receiving = receiving ? 1 : 0; }
    // One audio frame, counted for the next tick as the capture counts it.
    void Frame(const NdiAudioFrame& frame) {
        static_cast<FrameSink&>(meter_).ProcessAudioFrame(frame);
        ++meter_.session_->m_audioFramesSinceTick;
    }
    void Tick() { meter_.LevelTick(); }

private:
    Meter& meter_;
};

} // namespace tessaly::meter
