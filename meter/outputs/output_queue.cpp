// SPDX-License-Identifier: Apache-2.0
#include "meter/outputs/output_queue.h"

#include <cstring>
#include <thread>

namespace tessaly::meter {

wave::WaveFormat OutputFormat() {
    wave::WaveFormat format;
    format.channels = 2;
    format.sampleRate = 48000;
    format.bitsPerSample = 16;
    return format;
}

namespace {

// Where the platform's callback goes: its one instance pointer must lead to both.
struct DoneTarget {
    DoneCallback done;
    void* instance;
};

class WaveOutDevice final : public OutputDevice {
public:
    WaveOutDevice(std::unique_ptr<DoneTarget> target, wave::WaveOutHandle handle)
        : target_(std::move(target)), handle_(std::move(handle)) {}
    ~WaveOutDevice() override { wave::WaveOutClose(&handle_); }
    int Prepare(wave::WaveHeader* h) override {
        return wave::WaveOutPrepareHeader(handle_.get(), h);
    }
    int Write(wave::WaveHeader* h) override { return wave::WaveOutWrite(handle_.get(), h); }
    int Unprepare(wave::WaveHeader* h) override {
        return wave::WaveOutUnprepareHeader(handle_.get(), h);
    }

private:
    std::unique_ptr<DoneTarget> target_; // outlives the handle: closing still calls back
    wave::WaveOutHandle handle_;
};

} // namespace

OutputDeviceOpener WaveOutOpener() {
    return [](int device, DoneCallback done, void* instance, std::unique_ptr<OutputDevice>* out) {
        auto target = std::make_unique<DoneTarget>(DoneTarget{done, instance});
        wave::WaveOutHandle handle;
        const int result = wave::WaveOutOpen(
            &handle, device, OutputFormat(),
            [](wave::WaveOut*, void* t, wave::WaveHeader*) {
                auto* dt = static_cast<DoneTarget*>(t);
                dt->done(dt->instance);
            },
            target.get());
        if (result == wave::kWaveOk)
            *out = std::make_unique<WaveOutDevice>(std::move(target), std::move(handle));
        return result;
    };
}

OutputQueue::OutputQueue(OutputDeviceOpener opener)
    : block_(std::make_unique<uint8_t[]>(kOutputBuffers * kOutputBufferBytes)) {
    for (int i = 0; i < kOutputBuffers; ++i) {
        headers_[size_t(i)].data = block_.get() + size_t(i) * kOutputBufferBytes;
        headers_[size_t(i)].length = kOutputBufferBytes;
        headers_[size_t(i)].user = 0; // fill position in bytes
    }
    opener_ = std::move(opener);
}

int OutputQueue::Open(int device) {
    std::unique_ptr<OutputDevice> opened;
    const int result = opener_(device, &OutputQueue::OnWaveDone, this, &opened);
    if (result == 0 && opened) {
        Close();
        device_ = std::move(opened);
        return 0;
    }
    return result != 0 ? result : wave::kWaveOpenFailed;
}

void OutputQueue::Close() {
    if (!device_) return;
    // Closing hands back whatever the device still holds; then no header is in use.
    device_.reset();
    for (auto& h : headers_)
        h.flags &= ~wave::kWaveHdrPrepared;
}

void OutputQueue::OnWaveDone(void* instance) {
    auto* queue = static_cast<OutputQueue*>(instance);
    std::lock_guard lock(queue->lock_);
    ++queue->freeCount_;
}

void OutputQueue::QueueOutput(const uint8_t* bytes, size_t size) {
    if (!device_) return; // nothing would ever hand a buffer back
    // Only the buffer being filled holds unsent samples; the others are either with
    // the device or are refilled from their start before they go. A buffer already
    // sent (the ring was full) holds none.
    if (silencePending_.exchange(false) && !sentAwaitingRoom_) {
        wave::WaveHeader& h = headers_[size_t(writeIndex_)];
        std::memset(h.data, 0, size_t(h.user));
    }
    size_t remaining = size;
    while (remaining > 0) {
        if (sentAwaitingRoom_) {
            // Every buffer is with the device: the samples are dropped rather than
            // waited for, so the device's clock never holds back the capture.
            if (freeCount_ == 0) {
                droppedBytes_.fetch_add(remaining, std::memory_order_relaxed);
                return;
            }
            writeIndex_ = (writeIndex_ + 1) % kOutputBuffers;
            headers_[size_t(writeIndex_)].user = 0;
            sentAwaitingRoom_ = false;
        }
        wave::WaveHeader& h = headers_[size_t(writeIndex_)];
        if (h.flags & wave::kWaveHdrPrepared) device_->Unprepare(&h);
        const size_t space = kOutputBufferBytes - size_t(h.user);
        if (remaining < space) {
            std::memcpy(h.data + h.user, bytes, remaining);
            h.user += remaining;
            return;
        }
        std::memcpy(h.data + h.user, bytes, space);
        h.length = kOutputBufferBytes;
        device_->Prepare(&h);
        device_->Write(&h);
        {
            std::lock_guard lock(lock_);
            --freeCount_;
        }
        sentAwaitingRoom_ = true;
        bytes += space;
        remaining -= space;
    }
}

void OutputQueue::Drain(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (freeCount_ < kOutputBuffers && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (auto& h : headers_)
        if (device_ && (h.flags & wave::kWaveHdrPrepared)) device_->Unprepare(&h);
    Close();
}

} // namespace tessaly::meter
