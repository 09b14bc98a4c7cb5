// SPDX-License-Identifier: Apache-2.0
#include "platform/wave/wave_out.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/line_writer.h"
#include "platform/wave/alsa_pcm.h"

namespace tessaly::wave {
namespace {

using Clock = std::chrono::steady_clock;

bool ValidFormat(const WaveFormat& f) {
    bool bitsOk = f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 24 ||
                  f.bitsPerSample == 32;
    return bitsOk && f.channels >= 1 && f.channels <= 32 && f.sampleRate >= 1000 &&
           f.sampleRate <= 768000;
}

// Sets and clears header flags in one step; the device thread and the caller share them.
void UpdateFlags(WaveHeader* h, uint32_t clear, uint32_t set) {
    uint32_t f = h->flags.load();
    while (!h->flags.compare_exchange_weak(f, (f & ~clear) | set)) {
    }
}

enum class SilentMode { Auto, Forced, Forbidden };

SilentMode SilentModeFromEnvironment() {
    const char* value = std::getenv("TESSALY_WAVE_SILENT");
    if (value != nullptr && std::string(value) == "1") return SilentMode::Forced;
    if (value != nullptr && std::string(value) == "0") return SilentMode::Forbidden;
    return SilentMode::Auto;
}

} // namespace

const char* WaveResultText(int result) {
    switch (result) {
    case kWaveOk:
        return "no error";
    case kWaveBadDevice:
        return "no such sound output device";
    case kWaveOpenFailed:
        return "the sound output device cannot be opened";
    case kWaveBadFormat:
        return "sound format not supported";
    case kWaveInvalidParam:
        return "invalid parameter";
    case kWaveInvalidHandle:
        return "the sound output device is not open";
    case kWaveStillPlaying:
        return "the buffer is still queued";
    case kWaveUnprepared:
        return "the buffer is not prepared";
    default:
        return "unknown error";
    }
}

struct WaveOut::Impl {
    WaveFormat format;
    WaveDoneCallback callback = nullptr;
    void* instance = nullptr;
    WaveOut* owner = nullptr;
    std::string deviceId;
    bool silent = false;
    std::unique_ptr<alsa::Pcm> pcm; // null for the silent device
    alsa::Waker waker;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<WaveHeader*> queue; // in write order; the front one is playing
    bool closing = false;
    std::atomic<bool> stop{false}; // closing, for the ALSA write loop
    std::thread thread;
    std::thread::id threadId; // kept apart so that Close can compare without a race

    // Device thread only.
    bool pcmFailed = false;
    bool pacing = false;
    Clock::time_point paceStart;
    uint64_t pacedFrames = 0; // since paceStart; kept below about one second

    int OpenDefault();
    int OpenNumbered(int device);
    int Close();
    void Run();
    void Play(WaveHeader* h);
    void Pace(uint64_t frames);
    Clock::time_point PaceDeadline() const;
    void HandBack(WaveHeader* h);
};

int WaveOut::Impl::OpenDefault() {
    SilentMode mode = SilentModeFromEnvironment();
    if (mode == SilentMode::Forced) {
        silent = true;
        return kWaveOk;
    }
    bool cards = alsa::HasSoundCard();
    int result = kWaveOpenFailed;
    // Without cards the default device normally cannot exist; ALSA's complaints about
    // that would only be noise.
    pcm = alsa::Pcm::Open("default", format, !cards, &result);
    if (pcm) {
        deviceId = "default";
        return kWaveOk;
    }
    silent = mode == SilentMode::Auto && !cards;
    return silent ? kWaveOk : result;
}

int WaveOut::Impl::OpenNumbered(int device) {
    std::vector<WaveDevice> devices = alsa::PlaybackDevices();
    if (device < 0 || static_cast<size_t>(device) >= devices.size()) return kWaveBadDevice;
    int result = kWaveOpenFailed;
    pcm = alsa::Pcm::Open(devices[device].id, format, false, &result);
    if (pcm) deviceId = devices[device].id;
    return result;
}

void WaveOut::Impl::Run() {
    for (;;) {
        WaveHeader* h = nullptr;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return closing || !queue.empty(); });
            if (closing) break;
            h = queue.front();
        }
        Play(h);
        {
            std::lock_guard lock(mutex);
            queue.pop_front();
        }
        HandBack(h);
    }
    // Closing: nothing more is played; hand back the rest in order.
    std::deque<WaveHeader*> rest;
    {
        std::lock_guard lock(mutex);
        rest.swap(queue);
    }
    for (WaveHeader* h : rest)
        HandBack(h);
}

void WaveOut::Impl::Play(WaveHeader* h) {
    const uint64_t frames = h->length / format.BlockAlign();
    if (pcm && !pcmFailed) {
        alsa::Pcm::Outcome outcome = pcm->WriteAll(h->data, frames, stop, waker);
        if (outcome != alsa::Pcm::Outcome::Failed) return;
        // A vanished device (unplugged, server gone) must not stop its buffers from
        // coming back, or the sender would wait forever: go on at real-time pace.
        pcmFailed = true;
        // Through the log's own thread: an unread standard error must not stop this one.
        LogLine(LogPriority::Error, "tessaly: sound output \"" + deviceId + "\" failed (" +
                                        std::strerror(-pcm->LastError()) +
                                        "); its sound is discarded");
    }
    Pace(frames);
}

Clock::time_point WaveOut::Impl::PaceDeadline() const {
    // Rounded up so that a buffer never comes back before its whole sound has elapsed.
    uint64_t ns = (pacedFrames * 1000000000ull + format.sampleRate - 1) / format.sampleRate;
    return paceStart + std::chrono::nanoseconds(ns);
}

void WaveOut::Impl::Pace(uint64_t frames) {
    Clock::time_point now = Clock::now();
    // After a gap the schedule starts afresh, so that a late buffer is not rushed out.
    if (!pacing || now > PaceDeadline()) {
        pacing = true;
        paceStart = now;
        pacedFrames = 0;
    }
    pacedFrames += frames;
    Clock::time_point deadline = PaceDeadline();
    {
        std::unique_lock lock(mutex);
        changed.wait_until(lock, deadline, [&] { return closing; });
    }
    // Absolute deadlines keep the pace free of drift; moving whole seconds into the start
    // keeps the frame count from overflowing in a long run.
    uint64_t seconds = pacedFrames / format.sampleRate;
    paceStart += std::chrono::seconds(seconds);
    pacedFrames -= seconds * format.sampleRate;
}

void WaveOut::Impl::HandBack(WaveHeader* h) {
    UpdateFlags(h, kWaveHdrInQueue, kWaveHdrDone);
    if (callback != nullptr) callback(owner, instance, h);
}

int WaveOut::Impl::Close() {
    {
        std::lock_guard lock(mutex);
        if (std::this_thread::get_id() == threadId) return kWaveInvalidParam;
        if (closing) return kWaveInvalidHandle;
        closing = true;
    }
    stop.store(true);
    waker.Wake();
    changed.notify_all();
    if (thread.joinable()) thread.join();
    pcm.reset();
    return kWaveOk;
}

WaveOut::WaveOut(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WaveOut::~WaveOut() {
    impl_->Close();
}

int WaveOut::Open(WaveOutHandle* out, int device, const WaveFormat& format,
                  WaveDoneCallback callback, void* instance) {
    if (out == nullptr) return kWaveInvalidParam;
    if (!ValidFormat(format)) return kWaveBadFormat;
    if (device < kWaveMapper) return kWaveBadDevice;

    auto impl = std::make_unique<Impl>();
    impl->format = format;
    impl->callback = callback;
    impl->instance = instance;
    if (!impl->waker.Valid()) return kWaveOpenFailed;
    int result = device == kWaveMapper ? impl->OpenDefault() : impl->OpenNumbered(device);
    if (result != kWaveOk) return result;

    WaveOutHandle handle(new WaveOut(std::move(impl)));
    Impl* d = handle->impl_.get();
    d->owner = handle.get();
    try {
        d->thread = std::thread([d] { d->Run(); });
    } catch (const std::system_error&) {
        return kWaveOpenFailed;
    }
    d->threadId = d->thread.get_id();
    *out = std::move(handle);
    return kWaveOk;
}

int WaveOut::Prepare(WaveHeader* h) {
    if (h == nullptr) return kWaveInvalidParam;
    uint32_t f = h->flags.load();
    do {
        if (f & kWaveHdrInQueue) return kWaveStillPlaying;
    } while (!h->flags.compare_exchange_weak(f, f | kWaveHdrPrepared));
    return kWaveOk;
}

int WaveOut::Unprepare(WaveHeader* h) {
    if (h == nullptr) return kWaveInvalidParam;
    uint32_t f = h->flags.load();
    do {
        if (f & kWaveHdrInQueue) return kWaveStillPlaying;
    } while (!h->flags.compare_exchange_weak(f, f & ~kWaveHdrPrepared));
    return kWaveOk;
}

int WaveOut::Write(WaveHeader* h) {
    if (h == nullptr || (h->length > 0 && h->data == nullptr)) return kWaveInvalidParam;
    std::lock_guard lock(impl_->mutex);
    // A closing device refuses everything, so that Close hands back a complete queue.
    if (impl_->closing) return kWaveInvalidHandle;
    uint32_t f = h->flags.load();
    do {
        if (!(f & kWaveHdrPrepared)) return kWaveUnprepared;
        if (f & kWaveHdrInQueue) return kWaveStillPlaying;
    } while (!h->flags.compare_exchange_weak(f, (f & ~kWaveHdrDone) | kWaveHdrInQueue));
    // The device thread waits for buffers only when its queue is empty; while it plays or
    // paces it takes the next one by itself, and a wake-up then would only cost a switch.
    const bool wasEmpty = impl_->queue.empty();
    impl_->queue.push_back(h);
    if (wasEmpty) impl_->changed.notify_all();
    return kWaveOk;
}

int WaveOut::Close() {
    return impl_->Close();
}

bool WaveOut::Silent() const {
    return impl_->silent;
}

const std::string& WaveOut::DeviceId() const {
    return impl_->deviceId;
}

const WaveFormat& WaveOut::Format() const {
    return impl_->format;
}

int WaveOutOpen(WaveOutHandle* out, int device, const WaveFormat& format, WaveDoneCallback callback,
                void* instance) {
    return WaveOut::Open(out, device, format, callback, instance);
}

int WaveOutPrepareHeader(WaveOut* device, WaveHeader* header) {
    return device != nullptr ? device->Prepare(header) : kWaveInvalidHandle;
}

int WaveOutWrite(WaveOut* device, WaveHeader* header) {
    return device != nullptr ? device->Write(header) : kWaveInvalidHandle;
}

int WaveOutUnprepareHeader(WaveOut* device, WaveHeader* header) {
    return device != nullptr ? device->Unprepare(header) : kWaveInvalidHandle;
}

int WaveOutClose(WaveOutHandle* device) {
    if (device == nullptr || *device == nullptr) return kWaveInvalidHandle;
    int result = (*device)->Close();
    if (result != kWaveInvalidParam) device->reset(); // not from the device's own thread
    return result;
}

std::vector<WaveDevice> WaveOutDevices() {
    return alsa::PlaybackDevices();
}

int WaveOutGetNumDevs() {
    return static_cast<int>(alsa::PlaybackDevices().size());
}

std::string WaveOutDeviceName(int n) {
    std::vector<WaveDevice> devices = alsa::PlaybackDevices();
    return n >= 0 && static_cast<size_t>(n) < devices.size() ? devices[n].name : std::string();
}

std::string WaveOutDeviceId(int n) {
    std::vector<WaveDevice> devices = alsa::PlaybackDevices();
    return n >= 0 && static_cast<size_t>(n) < devices.size() ? devices[n].id : std::string();
}

} // namespace tessaly::wave
