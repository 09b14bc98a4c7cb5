// The ring of 16 buffers through which one sound output is fed, and the output
// format of both outputs. QueueOutput runs on the capture thread; OnWaveDone on the
// device's thread; set-up and Drain on the window thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/wave/wave_out.h"

namespace tessaly::meter {

inline constexpr int kOutputBuffers = 16;
inline constexpr uint32_t kOutputBufferBytes = 4096;

// PCM, 2 channels, 48000 samples a second, 16 bits.
wave::WaveFormat OutputFormat();

class OutputQueue {
public:
    OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Opens a device for this queue (kWaveMapper: the default one); 0 on success.
    int Open(int device);
    bool IsOpen() const { return bool(device_); }
    // Closes the device; everything still queued comes back to the free count first.
    void Close();

    // Appends bytes to the ring, sending each buffer once it is full; waits while no
    // buffer is free. Capture thread only.
    void QueueOutput(const uint8_t* bytes, size_t size);
    // The device's done callback.
    static void OnWaveDone(wave::WaveOut* device, void* instance, wave::WaveHeader* header);

    // Zeroes the sample data of all 16 buffers (a new source starts in silence).
    void Silence();
    // Exit: waits in 10 ms sleeps until every buffer is free again, but not longer
    // than `limit` (a device that stops returning buffers must not hang the exit),
    // then closes the device and unprepares every header.
    void Drain(std::chrono::milliseconds limit);

    int FreeCount() const { return freeCount_.load(); }
    int WriteIndex() const { return writeIndex_; }
    uint32_t FillPosition(int index) const { return uint32_t(headers_[size_t(index)].user); }

private:
    std::unique_ptr<uint8_t[]> block_; // 16 x 4096 bytes, zero-filled
    std::array<wave::WaveHeader, kOutputBuffers> headers_{};
    std::atomic<int> freeCount_{kOutputBuffers};
    std::mutex lock_; // guards the decrement and increment of the free count
    int writeIndex_ = 0;
    wave::WaveOutHandle device_;
};

} // namespace tessaly::meter
