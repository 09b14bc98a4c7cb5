// SPDX-License-Identifier: Apache-2.0
#include "platform/wave/alsa_pcm.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// alsa/error.h declares snd_lib_error_set_local outside its C linkage block; including
// it here first gives that declaration C linkage so that it links.
extern "C" {
#include <alsa/error.h>
}
#include <alsa/asoundlib.h>

namespace tessaly::wave::alsa {
namespace {

// ALSA output buffer: enough to ride out scheduling hiccups, short enough for a monitor.
constexpr unsigned kLatencyUs = 100000;

void IgnoreAlsaError(const char*, int, const char*, int, const char*, va_list) {}

// Keeps ALSA's messages for this thread off stderr, e.g. while probing a default device
// that cannot exist on a machine without sound cards.
class QuietAlsaErrors {
public:
    QuietAlsaErrors() : previous_(snd_lib_error_set_local(&IgnoreAlsaError)) {}
    ~QuietAlsaErrors() { snd_lib_error_set_local(previous_); }
    QuietAlsaErrors(const QuietAlsaErrors&) = delete;
    QuietAlsaErrors& operator=(const QuietAlsaErrors&) = delete;

private:
    snd_local_error_handler_t previous_;
};

struct FreeChars {
    void operator()(char* p) const { std::free(p); }
};

std::string HintValue(const void* hint, const char* id) {
    std::unique_ptr<char, FreeChars> value(snd_device_name_get_hint(hint, id));
    return value ? std::string(value.get()) : std::string();
}

// Card descriptions come as "card, device\npurpose"; a device list wants one line.
std::string OneLine(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty()) out += (out.empty() ? "" : ", ") + line;
        start = end + 1;
    }
    return out;
}

std::optional<snd_pcm_format_t> AlsaFormat(uint16_t bitsPerSample) {
    switch (bitsPerSample) {
    case 8:
        return SND_PCM_FORMAT_U8;
    case 16:
        return SND_PCM_FORMAT_S16_LE;
    case 24:
        return SND_PCM_FORMAT_S24_3LE;
    case 32:
        return SND_PCM_FORMAT_S32_LE;
    default:
        return std::nullopt;
    }
}

} // namespace

bool HasSoundCard() {
    int card = -1;
    return snd_card_next(&card) == 0 && card >= 0;
}

std::vector<WaveDevice> PlaybackDevices() {
    std::vector<WaveDevice> devices;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return devices;
    struct FreeHints {
        void operator()(void** h) const { snd_device_name_free_hint(h); }
    };
    std::unique_ptr<void*, FreeHints> owner(hints);

    for (void** hint = hints; *hint != nullptr; ++hint) {
        std::string id = HintValue(*hint, "NAME");
        std::string io = HintValue(*hint, "IOID");
        if (id.empty() || id == "null" || id == "default") continue;
        if (!io.empty() && io != "Output") continue; // input-only
        bool seen = false;
        for (const WaveDevice& d : devices)
            seen = seen || d.id == id;
        if (seen) continue;
        std::string name = OneLine(HintValue(*hint, "DESC"));
        devices.push_back({id, name.empty() ? id : name});
    }
    return devices;
}

Waker::Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
    if (fd_ >= 0) close(fd_);
}

void Waker::Wake() const {
    uint64_t one = 1;
    // A full counter is still readable, which is all a wake needs.
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void Pcm::Closer::operator()(snd_pcm_t* pcm) const {
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
}

Pcm::Pcm(std::unique_ptr<_snd_pcm, Closer> pcm, uint32_t blockAlign)
    : pcm_(std::move(pcm)), blockAlign_(blockAlign) {
    int count = snd_pcm_poll_descriptors_count(pcm_.get());
    fds_.resize(count > 0 ? count + 1 : 1);
    if (count > 0) snd_pcm_poll_descriptors(pcm_.get(), fds_.data(), count);
}

Pcm::~Pcm() = default;

std::unique_ptr<Pcm> Pcm::Open(const std::string& name, const WaveFormat& format, bool quiet,
                               int* result) {
    std::optional<snd_pcm_format_t> sampleFormat = AlsaFormat(format.bitsPerSample);
    if (!sampleFormat) {
        *result = kWaveBadFormat;
        return nullptr;
    }
    std::optional<QuietAlsaErrors> silence;
    if (quiet) silence.emplace();

    snd_pcm_t* raw = nullptr;
    // Non-blocking, so that the playback thread waits in poll() where Close can wake it.
    if (snd_pcm_open(&raw, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        *result = kWaveOpenFailed;
        return nullptr;
    }
    std::unique_ptr<_snd_pcm, Closer> pcm(raw);
    if (snd_pcm_set_params(raw, *sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                           format.sampleRate, 1, kLatencyUs) < 0) {
        *result = kWaveBadFormat;
        return nullptr;
    }
    *result = kWaveOk;
    return std::unique_ptr<Pcm>(new Pcm(std::move(pcm), format.BlockAlign()));
}

Pcm::Outcome Pcm::WriteAll(const uint8_t* data, size_t frames, const std::atomic<bool>& stop,
                           const Waker& waker) {
    while (frames > 0) {
        if (stop.load()) return Outcome::Stopped;
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), data, frames);
        if (n > 0) {
            data += static_cast<size_t>(n) * blockAlign_;
            frames -= static_cast<size_t>(n);
        } else if (n == 0 || n == -EAGAIN) {
            if (!WaitForRoom(waker)) return Outcome::Failed;
        } else {
            // Underrun (the sender paused) or suspend: restart quietly and go on.
            int err = snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1);
            if (err < 0) {
                lastError_ = err;
                return Outcome::Failed;
            }
        }
    }
    return Outcome::Written;
}

bool Pcm::WaitForRoom(const Waker& waker) {
    const size_t count = fds_.size() - 1;
    if (count == 0) {
        // Nothing to poll: wait for room in bounded steps instead.
        snd_pcm_wait(pcm_.get(), 50);
        return true;
    }
    fds_[count] = {waker.Fd(), POLLIN, 0};
    for (;;) {
        for (pollfd& p : fds_)
            p.revents = 0;
        int n = poll(fds_.data(), fds_.size(), -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            lastError_ = -errno;
            return false;
        }
        if (fds_[count].revents != 0) return true; // the caller looks at its stop flag
        unsigned short revents = 0;
        if (snd_pcm_poll_descriptors_revents(pcm_.get(), fds_.data(), static_cast<unsigned>(count),
                                             &revents) < 0)
            return true; // let the next write report the state
        if (revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) return true;
    }
}

} // namespace tessaly::wave::alsa
