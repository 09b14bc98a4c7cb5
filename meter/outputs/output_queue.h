// SPDX-License-Identifier: Apache-2.0
// The ring of 16 buffers through which one sound output is fed, and the output
// format of both outputs. QueueOutput runs on the capture thread; OnWaveDone on the
// device's thread; set-up and Drain on the window thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/wave/wave_out.h"

namespace tessaly::meter {

inline constexpr int kOutputBuffers = 16;
inline constexpr uint32_t kOutputBufferBytes = 4096;

// PCM, 2 channels, 48000 samples a second, 16 bits.
wave::WaveFormat OutputFormat();

// One open sound device as the ring uses it. Destroying it closes the device, which
// first hands back every buffer still queued.
class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual int Prepare(wave::WaveHeader* header) = 0;
    virtual int Write(wave::WaveHeader* header) = 0;
    virtual int Unprepare(wave::WaveHeader* header) = 0;
};

// Opens device `device` (wave::kWaveMapper: the default one) with the output format;
// `done(instance)` runs on the device's thread once per buffer handed back. 0 on success.
using DoneCallback = void (*)(void* instance);
using OutputDeviceOpener = std::function<int(int device, DoneCallback done, void* instance,
                                             std::unique_ptr<OutputDevice>* out)>;

// The machine's sound devices (platform/wave).
OutputDeviceOpener WaveOutOpener();

class OutputQueue {
public:
    explicit OutputQueue(OutputDeviceOpener opener = WaveOutOpener());
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Opens a device for this queue (kWaveMapper: the default one); 0 on success.
    int Open(int device);
    bool IsOpen() const { return bool(device_); }
    // Closes the device; everything still queued comes back to the free count first.
    void Close();

    // Appends bytes to the ring, sending each buffer once it is full. Never waits: while
    // every buffer is with the device the bytes are dropped (counted), so a device whose
    // clock is slower than the source's, or a capture that fell behind, cannot hold the
    // capture back behind real time. Capture thread only.
    void QueueOutput(const uint8_t* bytes, size_t size);
    // The device's done callback: one buffer is free again.
    static void OnWaveDone(void* instance);

    // Any thread: the next QueueOutput drops the samples not yet sent (a new source
    // starts in silence). Buffers the device holds are never touched: it may be reading
    // them, and the writer owns the rest.
    void Silence() { silencePending_ = true; }
    bool SilencePending() const { return silencePending_.load(); }
    // Exit: waits in 10 ms sleeps until every buffer is free again, but not longer
    // than `limit` (a device that stops returning buffers must not hang the exit),
    // then closes the device and unprepares every header.
    void Drain(std::chrono::milliseconds limit);

    int FreeCount() const { return freeCount_.load(); }
    int WriteIndex() const { return writeIndex_; }
    uint64_t DroppedBytes() const { return droppedBytes_.load(std::memory_order_relaxed); }
    uint32_t FillPosition(int index) const { return uint32_t(headers_[size_t(index)].user); }

private:
    std::unique_ptr<uint8_t[]> block_; // 16 x 4096 bytes, zero-filled
    std::array<wave::WaveHeader, kOutputBuffers> headers_{};
    std::atomic<int> freeCount_{kOutputBuffers};
    std::mutex lock_; // guards the decrement and increment of the free count
    int writeIndex_ = 0;
    // The buffer at writeIndex_ went to the device; the next one is taken once free.
    bool sentAwaitingRoom_ = false;
    std::atomic<uint64_t> droppedBytes_{0};
    std::atomic<bool> silencePending_{false};
    OutputDeviceOpener opener_;
    std::unique_ptr<OutputDevice> device_;
};

} // namespace tessaly::meter
