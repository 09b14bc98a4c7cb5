// SPDX-License-Identifier: Apache-2.0
#include "meter/outputs/sound_outputs.h"

#include <algorithm>
#include <bit>

#include "platform/wave/wave_out.h"

namespace tessaly::meter {

// Turns captured frames into two sound feeds and manages the device behind each. ProcessFrame
// mixes a frame into blocks_ and appends the results to the Main and Aux queues, reading the
// atomic settings afresh for each frame. SelectOutputDevice and RestoreOutputDevice reopen a
// queue's device and store the resulting code in those settings, where kDeviceNone stops
// ProcessFrame from feeding that queue.
static_assert(std::endian::native == std::endian::little,
              "output blocks are handed to the devices as little-endian bytes");

// Both queues need opener, so it is copied; moving it into the first would leave nothing
// dependable for the second.
SoundOutputs::SoundOutputs(std::function<void(const std::string&)> showMessage,
                           OutputDeviceOpener opener)
    : m_toneTable(BuildToneTable()), showMessage_(std::move(showMessage)), m_mainQueue(opener),
      m_auxQueue(opener) {}

bool SoundOutputs::Start() {
    m_settings.m_alertsOnAux = 1;
    m_settings.m_alertsOnMain = 1;
    m_settings.m_mainDevice = kDeviceDefault;
    m_settings.m_auxDevice = kDeviceNone;
    m_settings.m_relayFound = 0;
    m_settings.m_relayChannelA = 1;
    m_settings.m_relayChannelB = 2;
    // The count is stored in one byte: 300 devices become 255 here, where the bare cast would give
    // 44.
    m_settings.m_waveDeviceCount = uint8_t(std::clamp(wave::WaveOutGetNumDevs(), 0, 255));
    return m_mainQueue.Open(wave::kWaveMapper) == 0;
}

void SoundOutputs::ProcessFrame(const NdiAudioFrame& frame, float referenceGain, bool scaleIsEbu,
                                std::atomic<int>& toneStep) {
    MixInput in;
    in.monitorVolume = m_monitorVolume.load();
    in.referenceGain = referenceGain;
    in.scaleIsEbu = scaleIsEbu;
    in.toneOn = ToneOn(toneStep.load());
    in.alertsOnMain = m_settings.m_alertsOnMain.load() != 0;
    BuildOutputBlocks(frame, m_toneTable, in, blocks_);
    // Main's byte count is used for both queues, so the aux block must be at least as long.
    const size_t bytes = blocks_.main.size() * sizeof(int16_t);
    if (m_settings.m_mainDevice.load() != kDeviceNone)
        m_mainQueue.QueueOutput(reinterpret_cast<const uint8_t*>(blocks_.main.data()), bytes);
    if (m_settings.m_alertsOnAux.load() == 1 && m_settings.m_auxDevice.load() != kDeviceNone)
        m_auxQueue.QueueOutput(reinterpret_cast<const uint8_t*>(blocks_.aux.data()), bytes);
    // Only the capture thread counts down; the window thread may set 6 meanwhile, and
    // that new burst must not be lost.
    int step = toneStep.load();
    // A failed exchange reloads step: if 3 was read and 6 stored meanwhile, the retry writes 5. At
    // 0 the loop ends, so the count never goes negative.
    while (step > 0 && !toneStep.compare_exchange_weak(step, step - 1)) {
    }
}

int SoundOutputs::OpenCode(Output output, int code) {
    // Device codes start at kFirstDeviceCode, which maps to device 0. kDeviceNone must not reach
    // this; SelectOutputDevice returns before calling.
    return Queue(output).Open(code == kDeviceDefault ? wave::kWaveMapper : code - kFirstDeviceCode);
}

int SoundOutputs::SelectOutputDevice(Output output, int code) {
    OutputQueue& queue = Queue(output);
    if (output == Output::Main) {
        Code(output) = uint8_t(code);
        queue.Close();
    } else {
        queue.Close();
        Code(output) = uint8_t(code);
    }
    if (code == kDeviceNone) return kDeviceNone;
    if (OpenCode(output, code) != 0) {
        const bool main = output == Output::Main;
        if (code == kDeviceDefault)
            showMessage_(main ? "Unable to open default device for Main output"
                              : "Unable to open default device for Aux output");
        else
            showMessage_(main ? "Unable to open Main audio output device"
                              : "Unable to open Aux output device");
        Code(output) = kDeviceNone;
        return kDeviceNone;
    }
    return code;
}

void SoundOutputs::RestoreOutputDevice(Output output, int code) {
    Code(output) = uint8_t(code);
    if (code < kFirstDeviceCode) return; // the device open now stays open
    OutputQueue& queue = Queue(output);
    queue.Close();
    const int device = code - kFirstDeviceCode;
    if (device <= m_settings.m_waveDeviceCount && queue.Open(device) == 0) return;
    // Reached when the device number fails the count check or its open fails; success here shows
    // no message, only the changed code.
    if (queue.Open(wave::kWaveMapper) == 0) {
        Code(output) = kDeviceDefault;
        return;
    }
    showMessage_(output == Output::Main ? "Unable to open Main audio output device"
                                        : "Unable to open Aux audio output device");
    Code(output) = kDeviceNone;
}

void SoundOutputs::Drain(std::chrono::milliseconds limit) {
    // The waits run one after the other, so a limit of 500 ms can take about 1000 ms in total.
    m_mainQueue.Drain(limit);
    m_auxQueue.Drain(limit);
}

} // namespace tessaly::meter
