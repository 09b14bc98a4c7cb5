// SPDX-License-Identifier: Apache-2.0
// The two output blocks of one received audio frame: the programme for the monitor
// (scaled by the volume and the reference, saturated to 16 bits) and the alert tone.
// Capture thread; no allocation once the blocks have grown to the frame size.
#pragma once

#include <cstdint>
#include <vector>

#include "meter/outputs/alert_tone.h"
#include "platform/ndi/ndi_runtime.h"

namespace tessaly::meter {

// The monitor's volume steps.
inline constexpr float kVolumeMute = 0.0f;
inline constexpr float kVolumeDim = 0.25f;
inline constexpr float kVolumeFull = 1.0f;

struct MixInput {
    float monitorVolume = kVolumeMute;
    float referenceGain = 0.0f;
    bool scaleIsEbu = true;
    bool toneOn = false;
    bool alertsOnMain = true;
};

// volume x reference gain x output reference x 65536, in single precision.
float ProgrammeFactor(float monitorVolume, float referenceGain, bool scaleIsEbu);

// The 32 samples of one tone period at the tone's level for this reference gain.
std::array<int16_t, kTonePeriod> ToneSamples(const ToneTable& table, float referenceGain);

// Interleaved left/right 16-bit blocks of frame.samples stereo frames each. Left is
// channel 0, right channel 1 (a mono frame plays its channel on both).
struct OutputBlocks {
    std::vector<int16_t> main;
    std::vector<int16_t> aux;
};
void BuildOutputBlocks(const NdiAudioFrame& frame, const ToneTable& table, const MixInput& in,
                       OutputBlocks& out);

} // namespace tessaly::meter
