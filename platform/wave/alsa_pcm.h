// SPDX-License-Identifier: Apache-2.0
// The ALSA side of the sound output layer: device enumeration and one playback PCM.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

#include "platform/wave/wave_out.h"

struct _snd_pcm;

namespace tessaly::wave::alsa {

// True when the kernel reports at least one sound card.
bool HasSoundCard();

// Output-capable PCMs from ALSA's name hints, in ALSA's order (software devices in the
// order the configuration defines them, then each card's devices), without "null",
// "default" (reached as kWaveMapper) and repeated names.
std::vector<WaveDevice> PlaybackDevices();

// An eventfd that interrupts Pcm::WriteAll's wait from another thread.
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Wake() const;

private:
    int fd_;
};

class Pcm {
public:
    // *result is kWaveOk, kWaveOpenFailed or kWaveBadFormat. quiet keeps ALSA's own
    // error messages off stderr while opening.
    static std::unique_ptr<Pcm> Open(const std::string& name, const WaveFormat& format, bool quiet,
                                     int* result);
    ~Pcm(); // drops what is still buffered and closes

    enum class Outcome { Written, Stopped, Failed };
    // Hands all frames to ALSA, waiting for room as needed; returns Stopped once stop is
    // set and the waker has fired, Failed when the device cannot go on.
    Outcome WriteAll(const uint8_t* data, size_t frames, const std::atomic<bool>& stop,
                     const Waker& waker);
    int LastError() const { return lastError_; }

private:
    struct Closer {
        void operator()(_snd_pcm* pcm) const;
    };
    Pcm(std::unique_ptr<_snd_pcm, Closer> pcm, uint32_t blockAlign);
    bool WaitForRoom(const Waker& waker);

    std::unique_ptr<_snd_pcm, Closer> pcm_;
    uint32_t blockAlign_;
    std::vector<pollfd> fds_; // the PCM's descriptors, then the waker's
    int lastError_ = 0;
};

} // namespace tessaly::wave::alsa
