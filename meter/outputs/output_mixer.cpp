// SPDX-License-Identifier: Apache-2.0
#include "meter/outputs/output_mixer.h"

#include <algorithm>
#include <cstring>

namespace tessaly::meter {

namespace {

constexpr float kEbuOutputReference = 0.63095737f;  // -4 dB
constexpr float kSmpteOutputReference = 0.5011872f; // -6 dB

// Truncates toward zero and saturates to 16 bits: a loud sample must clip, not wrap
// round into a full-scale click of the other sign. Not-a-number plays as silence.
inline int16_t ToSample(float v) {
    // This has to come before the clamp: std::max and std::min would pass a not-a-number through,
    // and converting it to int16_t is undefined.
    if (!(v == v)) return 0;
    v = std::min(std::max(v, -32768.0f), 32767.0f);
    return int16_t(v);
}

// Writes count interleaved stereo frames, so out needs room for 2 * count samples. A zero factor,
// no channels or no data gives silence.
void Programme(const NdiAudioFrame& frame, float u, int16_t* out, int count) {
    if (u == 0.0f || frame.channels <= 0 || !frame.data) {
        std::memset(out, 0, size_t(count) * 2 * sizeof(int16_t));
        return;
    }
    // The stride is in bytes, hence the cast below. When it is not given, the channels are taken
    // as packed: 1920 samples make 7680 bytes.
    const int stride = frame.channel_stride > 0 ? frame.channel_stride : frame.samples * 4;
    const float* left = frame.data;
    const float* right =
        frame.channels > 1
            ? reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(frame.data) + stride)
            : left;
    for (int i = 0; i < count; ++i) {
        out[2 * i] = ToSample(u * left[i]);
        out[2 * i + 1] = ToSample(u * right[i]);
    }
}

// Each block starts at the first sample of the period, so blocks join smoothly when count is a
// multiple of 32.
void Tone(const std::array<int16_t, kTonePeriod>& period, int16_t* out, int count) {
    for (int i = 0; i < count; ++i) {
        const int16_t s = period[size_t(i % kTonePeriod)];
        out[2 * i] = s;
        out[2 * i + 1] = s;
    }
}

} // namespace

float ProgrammeFactor(float monitorVolume, float referenceGain, bool scaleIsEbu) {
    return monitorVolume * referenceGain *
           (scaleIsEbu ? kEbuOutputReference : kSmpteOutputReference) * 65536.0f;
}

std::array<int16_t, kTonePeriod> ToneSamples(const ToneTable& table, float referenceGain) {
    // A reference gain of 0.25 gives level 8192 and a peak of 16384. The monitor volume plays no
    // part, so the tone sounds even when the programme is muted.
    const double level = double(referenceGain * 32768.0f);
    std::array<int16_t, kTonePeriod> period{};
    for (int n = 0; n < kTonePeriod; ++n)
        period[size_t(n)] = int16_t(int32_t(level * table[size_t(n)] * 2));
    return period;
}

void BuildOutputBlocks(const NdiAudioFrame& frame, const ToneTable& table, const MixInput& in,
                       OutputBlocks& out) {
    // A negative sample count is treated as zero and leaves both blocks empty.
    const int count = std::max(frame.samples, 0);
    out.main.resize(size_t(count) * 2);
    out.aux.resize(size_t(count) * 2);
    if (in.toneOn) {
        Tone(ToneSamples(table, in.referenceGain), out.aux.data(), count);
        if (in.alertsOnMain)
            std::copy(out.aux.begin(), out.aux.end(), out.main.begin());
        else
            Programme(frame, ProgrammeFactor(in.monitorVolume, in.referenceGain, in.scaleIsEbu),
                      out.main.data(), count);
    } else {
        Programme(frame, ProgrammeFactor(in.monitorVolume, in.referenceGain, in.scaleIsEbu),
                  out.main.data(), count);
        // resize keeps old samples, so without this the last tone would play again.
        std::fill(out.aux.begin(), out.aux.end(), int16_t(0));
    }
}

} // namespace tessaly::meter
