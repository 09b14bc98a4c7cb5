/*
 * Feeds 16-bit stereo PCM to a sound device through a ring of buffers cut from one block. Bytes
 * gather in the buffer at writeIndex_, whose header counts them in its user field, and go to the
 * device only once that buffer is full. The sender lowers freeCount_ for each buffer it hands
 * over, and the device's done callback raises it again. Open has to succeed before QueueOutput has
 * any effect.
 */
#include "meter/audio/output_queue.h"

#include <cstring>
#include <thread>

namespace tessaly::meter {

// A stereo frame takes 4 bytes, so a 4096-byte buffer holds 1024 frames, about 21 ms, and the ring
// of 16 about 341 ms.
wave::WaveFormat OutputFormat() {
    wave::WaveFormat format;
    format.channels = 2;
    format.sampleRate = 48000;
    format.bitsPerSample = 16;
    return format;
}

OutputQueue::OutputQueue()
    : block_(std::make_unique<uint8_t[]>(kOutputBuffers * kOutputBufferBytes)) {
    for (int i = 0; i < kOutputBuffers; ++i) {
        headers_[size_t(i)].data = block_.get() + size_t(i) * kOutputBufferBytes;
        headers_[size_t(i)].length = kOutputBufferBytes;
        headers_[size_t(i)].user = 0; // fill position in bytes
    }
}

int OutputQueue::Open(int device) {
    return wave::WaveOutOpen(&device_, device, OutputFormat(), &OutputQueue::OnWaveDone, this);
}

void OutputQueue::Close() {
    if (device_) wave::WaveOutClose(&device_);
}

void OutputQueue::OnWaveDone(wave::WaveOut*, void* instance, wave::WaveHeader*) {
    auto* queue = static_cast<OutputQueue*>(instance);
    std::lock_guard lock(queue->lock_);
    ++queue->freeCount_;
}

void OutputQueue::QueueOutput(const uint8_t* bytes, size_t size) {
    if (!device_) return; // nothing would ever hand a buffer back
    size_t remaining = size;
    while (remaining > 0) {
        wave::WaveHeader& h = headers_[size_t(writeIndex_)];
        if (h.flags & wave::kWaveHdrPrepared) wave::WaveOutUnprepareHeader(device_.get(), &h);
        const size_t space = kOutputBufferBytes - size_t(h.user);
        // With 4000 bytes waiting, 4000 new ones find 96 bytes of space: those complete this
        // buffer and 3904 go on to the next. An exact fit is sent at once.
        if (remaining < space) {
            std::memcpy(h.data + h.user, bytes, remaining);
            h.user += remaining;
            return;
        }
        std::memcpy(h.data + h.user, bytes, space);
        h.length = kOutputBufferBytes;
        wave::WaveOutPrepareHeader(device_.get(), &h);
        wave::WaveOutWrite(device_.get(), &h);
        {
            std::lock_guard lock(lock_);
            --freeCount_;
        }
        // The wait stays outside the lock because OnWaveDone needs it to raise the count.
        while (freeCount_ == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        writeIndex_ = (writeIndex_ + 1) % kOutputBuffers;
        headers_[size_t(writeIndex_)].user = 0;
        bytes += space;
        remaining -= space;
    }
}

void OutputQueue::Silence() {
    std::memset(block_.get(), 0, kOutputBuffers * kOutputBufferBytes);
}

void OutputQueue::Drain(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (freeCount_ < kOutputBuffers && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (auto& h : headers_)
        if (device_ && (h.flags & wave::kWaveHdrPrepared))
            wave::WaveOutUnprepareHeader(device_.get(), &h);
    // Closing hands back whatever the device still holds; then nothing is in use.
    Close();
    // With the device closed there is nothing to unprepare through, so the flag is cleared by
    // hand.
    for (auto& h : headers_)
        h.flags &= ~wave::kWaveHdrPrepared;
}

} // namespace tessaly::meter
