// SPDX-License-Identifier: Apache-2.0
// The loudness values as people read them: the window's line and the headless meter's
// line on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "meter/loudness/loudness_meter.h"

namespace tessaly::meter::loudness {

// "M −23.1  S −22.9  I −23.0 LUFS  LRA 4.2 LU  TP −1.2 dBTP" (UTF-8, with the minus
// sign); a value not measured yet reads "—". TP is the maximum since the start.
std::string LoudnessLine(const LoudnessValues& v);
// "loudness M -23.1 S -22.9 I -23.0 LUFS (rolling -23.0) LRA 4.2 LU TP max -1.2 dBTP",
// ASCII for the journal; "-inf" for a value not measured.
std::string LoudnessLogText(const LoudnessValues& v);

// Lets a line through at most once a minute: the first once a minute has passed since
// the gate was started (or last let one through).
class OncePerMinute {
public:
    bool Due(int64_t nowMs);
    void Restart() { startMs_.reset(); }

private:
    std::optional<int64_t> startMs_;
};

} // namespace tessaly::meter::loudness
