// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace tessaly {

// The meter's classification of its source. The numeric codes go out on the wire ("AM" line)
// and in the status window message, so they must never be renumbered.
enum class AlertState : int8_t {
    NoSource = 0,
    MissingAudioDark = 1,
    MissingAudioBright = 2,
    LowAudio = 3,
    AudioOk = 4,
    HighAudio = 5,
};

// Codes arrive from other processes and from the network; check before casting.
constexpr bool IsValidAlertState(int code) {
    return code >= static_cast<int>(AlertState::NoSource) &&
           code <= static_cast<int>(AlertState::HighAudio);
}

} // namespace tessaly
