// SPDX-License-Identifier: Apache-2.0
// The meter's two sound outputs, Main (the programme monitor, or the alert tone) and
// Aux (alerts only): their settings record, rings and devices, the per-frame output
// work (capture thread) and the device choices (window thread). The window thread only
// changes devices while no capture thread feeds them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "meter/model/output_settings.h"
#include "meter/outputs/alert_tone.h"
#include "meter/outputs/output_mixer.h"
#include "meter/outputs/output_queue.h"

namespace tessaly::meter {

class SoundOutputs {
public:
    // showMessage shows a failure text to the operator (window thread); opener reaches
    // the machine's devices (tests give a fake).
    explicit SoundOutputs(std::function<void(const std::string&)> showMessage,
                          OutputDeviceOpener opener = WaveOutOpener());
    SoundOutputs(const SoundOutputs&) = delete;
    SoundOutputs& operator=(const SoundOutputs&) = delete;

    // Start-up: the default settings and Main on the default device. False when that
    // device cannot be opened.
    bool Start();

    // Capture thread: builds the Main and Aux blocks of one frame, queues them, and
    // counts the tone step down.
    void ProcessFrame(const NdiAudioFrame& frame, float referenceGain, bool scaleIsEbu,
                      std::atomic<int>& toneStep);

    // A device list's new selection. Returns the code now stored: 0 after a failed open
    // (its message has been shown), so the list can go back to "None".
    int SelectOutputDevice(Output output, int code);
    // A code from the settings file: device codes reopen the device, falling back to the
    // default device (code 1) and then to none (code 0, with a message).
    void RestoreOutputDevice(Output output, int code);

    // A new source starts with silence in the Main ring.
    void SilenceMain() { m_mainQueue.Silence(); }
    // Exit: waits (bounded) for both rings to come back, then closes both devices.
    void Drain(std::chrono::milliseconds limit);

    OutputQueue& Queue(Output output) { return output == Output::Main ? m_mainQueue : m_auxQueue; }
    std::atomic<uint8_t>& Code(Output output) {
        return output == Output::Main ? m_settings.m_mainDevice : m_settings.m_auxDevice;
    }

    OutputSettings m_settings;
    std::atomic<float> m_monitorVolume{kVolumeMute};
    const ToneTable m_toneTable;

private:
    int OpenCode(Output output, int code);

    std::function<void(const std::string&)> showMessage_;
    OutputQueue m_mainQueue, m_auxQueue;
    OutputBlocks blocks_; // capture thread only
};

} // namespace tessaly::meter
