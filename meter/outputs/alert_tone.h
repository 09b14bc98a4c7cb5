// SPDX-License-Identifier: Apache-2.0
// The 1500 Hz alert tone and its burst: one period of 32 samples at 48000 Hz, and the
// on/off pattern that the tone step walks down once per received audio frame. Shared
// by the sound outputs (capture thread) and the alert sender (its own thread).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tessaly::meter {

// Samples per quarter period: 48000 / 6000.
inline constexpr int kToneQuarter = 8;
inline constexpr int kTonePeriod = 4 * kToneQuarter;

using ToneTable = std::array<double, kTonePeriod>;

// Entry n = sin(2 pi n / 32), built from one quarter wave by symmetry.
ToneTable BuildToneTable();

// Index 0 first; entering the bright missing-audio phase sets the step to 6.
inline constexpr std::array<int32_t, 16> kTonePattern = {0, 1, 1, 0, 0, 1, 1, 0,
                                                         0, 1, 1, 0, 0, 0, 0, 0};
inline constexpr int kToneBurstStart = 6;

// True while the pattern entry at the current step is on. A step outside the pattern
// counts as off.
inline bool ToneOn(int toneStep) {
    return toneStep >= 0 && toneStep < int(kTonePattern.size()) &&
           kTonePattern[size_t(toneStep)] != 0;
}

} // namespace tessaly::meter
