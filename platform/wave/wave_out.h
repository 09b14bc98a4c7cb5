// SPDX-License-Identifier: Apache-2.0
// Sound output devices in the shape of a classic wave-output API: open a device with a
// format and a done-callback, queue caller-owned buffers in order, get each buffer back
// through the callback once the device has taken it, close.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaly::wave {

// Device number of the default device, for WaveOutOpen.
inline constexpr int kWaveMapper = -1;

// Results. 0 is success; everything else is a failure the call had no effect for.
inline constexpr int kWaveOk = 0;
inline constexpr int kWaveBadDevice = 1;     // no such device number
inline constexpr int kWaveOpenFailed = 2;    // the device exists but cannot be opened
inline constexpr int kWaveBadFormat = 3;     // format invalid or refused by the device
inline constexpr int kWaveInvalidParam = 4;  // null argument, or Close from the callback
inline constexpr int kWaveInvalidHandle = 5; // no device, or the device is closing/closed
inline constexpr int kWaveStillPlaying = 6;  // the header is queued
inline constexpr int kWaveUnprepared = 7;    // the header was not prepared

const char* WaveResultText(int result);

// Integer PCM, interleaved, little-endian; 8-bit samples are unsigned, wider ones signed.
struct WaveFormat {
    uint16_t channels = 2;
    uint32_t sampleRate = 48000;
    uint16_t bitsPerSample = 16; // 8, 16, 24 (packed in 3 bytes) or 32

    uint32_t BlockAlign() const { return uint32_t{channels} * (bitsPerSample / 8u); }
    uint32_t BytesPerSecond() const { return BlockAlign() * sampleRate; }
};

// Header flags.
inline constexpr uint32_t kWaveHdrDone = 1u;     // handed back by the device
inline constexpr uint32_t kWaveHdrPrepared = 2u; // prepared and not yet unprepared
inline constexpr uint32_t kWaveHdrInQueue = 4u;  // written and not yet handed back

// A caller-owned buffer. data, length and user belong to the caller whenever the header
// is not queued. flags is changed by the device thread while the header is queued, so
// it is atomic; read it, never assign it while the header may be queued.
struct WaveHeader {
    uint8_t* data = nullptr;
    uint32_t length = 0; // bytes; a trailing partial frame is not played
    uintptr_t user = 0;  // free for the caller
    std::atomic<uint32_t> flags{0};
};

class WaveOut;
using WaveOutHandle = std::unique_ptr<WaveOut>;

// Runs on the device's own thread, once per written buffer, in the order written, after
// kWaveHdrInQueue has been cleared and kWaveHdrDone set. It may call Prepare, Write and
// Unprepare (no lock is held); it must not throw, nor close or destroy the device.
using WaveDoneCallback = void (*)(WaveOut* device, void* instance, WaveHeader* header);

class WaveOut {
public:
    // device: kWaveMapper or 0 .. WaveOutGetNumDevs() - 1. callback may be null (then
    // poll kWaveHdrDone). On success *out holds the new device (any device it held is
    // closed); on failure *out is left as it was.
    static int Open(WaveOutHandle* out, int device, const WaveFormat& format,
                    WaveDoneCallback callback, void* instance);

    WaveOut(const WaveOut&) = delete;
    WaveOut& operator=(const WaveOut&) = delete;
    ~WaveOut(); // closes

    int Prepare(WaveHeader* header);
    int Unprepare(WaveHeader* header); // kWaveStillPlaying while queued
    // Queues the header behind those already written; returns at once.
    int Write(WaveHeader* header);
    // Stops playback, then hands back every buffer still queued, in order, through the
    // callback; all of that happens before Close returns. Later calls return
    // kWaveInvalidHandle.
    int Close();

    // True for the silent default device of a machine without sound cards.
    bool Silent() const;
    // The ALSA device name in use; empty for the silent device.
    const std::string& DeviceId() const;
    const WaveFormat& Format() const;

private:
    struct Impl;
    explicit WaveOut(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The waveOut-like shape. device arguments may be null (kWaveInvalidHandle).
int WaveOutOpen(WaveOutHandle* out, int device, const WaveFormat& format, WaveDoneCallback callback,
                void* instance);
int WaveOutPrepareHeader(WaveOut* device, WaveHeader* header);
int WaveOutWrite(WaveOut* device, WaveHeader* header);
int WaveOutUnprepareHeader(WaveOut* device, WaveHeader* header);
// Closes the device and empties the handle.
int WaveOutClose(WaveOutHandle* device);

// Playback devices of the machine, not counting the default device. Each call looks
// again, so a number stays valid only while the machine's devices stay the same.
struct WaveDevice {
    std::string id;   // ALSA device name, e.g. "hw:CARD=PCH,DEV=0"
    std::string name; // its description, on one line
};
std::vector<WaveDevice> WaveOutDevices();
int WaveOutGetNumDevs();
std::string WaveOutDeviceName(int n); // empty when n is out of range
std::string WaveOutDeviceId(int n);   // empty when n is out of range

} // namespace tessaly::wave
