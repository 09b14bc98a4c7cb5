// SPDX-License-Identifier: Apache-2.0
#include "meter/outputs/alert_sender.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

namespace tessaly::meter {

namespace {

class RuntimeSenderApi final : public SenderApi {
public:
    NdiSender* Create(const NdiSendSettings& settings) override {
        return NDIlib_send_create(&settings);
    }
    void AddConnectionMetadata(NdiSender* sender, const NdiMetadataFrame& meta) override {
        NDIlib_send_add_connection_metadata(sender, &meta);
    }
    void SendAudio(NdiSender* sender, const NdiAudioFrame& audio) override {
        NDIlib_send_send_audio_v2(sender, &audio);
    }
    void SendVideo(NdiSender* sender, const NdiVideoFrame& video) override {
        NDIlib_send_send_video_v2(sender, &video);
    }
    void Destroy(NdiSender* sender) override { NDIlib_send_destroy(sender); }
};

bool IsMissingAudio(AlertState state) {
    return state == AlertState::MissingAudioDark || state == AlertState::MissingAudioBright;
}

// A code the alert machine never writes has no frame; sending nothing is all that can be done.
void SendStateFrame(SenderApi& api, NdiSender* sender, const AlertSenderFrames& frames,
                    AlertState state) {
    if (IsValidAlertState(static_cast<int>(state))) api.SendVideo(sender, frames.Video(state));
}

} // namespace

SenderApi& NdiSenderApi() {
    static RuntimeSenderApi api;
    return api;
}

std::string AlertSenderName(int instanceIndex) {
    char name[32];
    // Instances count from 0 and names from 1, so index 2 gives a name ending in 3. The index is
    // widened before the 1 is added, so the largest int cannot overflow.
    std::snprintf(name, sizeof name, "KORVEX VelmoraMeter %lld",
                  static_cast<long long>(instanceIndex) + 1);
    return name;
}

void AlertSenderIteration(AlertSenderLoopState& loop, SenderApi& api, NdiSender* sender,
                          const AlertSenderFrames& frames,
                          const std::atomic<AlertState>& alertState,
                          const std::atomic<int>& toneStep) {
    // The counter runs from 0 to kFlashIterations - 1, so the flash flips once in kFlashIterations
    // turns.
    if (loop.counter == kFlashIterations - 1) {
        loop.flash = !loop.flash;
        loop.counter = 0;
    } else {
        ++loop.counter;
    }

    // This send paces the loop: with clock_audio on, the runtime holds it back until the audio is
    // due.
    api.SendAudio(sender, ToneOn(toneStep.load()) ? frames.Tone() : frames.Silence());

    // Read after the blocking send, so the picture is at most one iteration late.
    const AlertState current = alertState.load();
    if (IsMissingAudio(current)) {
        // Flashes at the sender's own pace, whatever the window shows.
        api.SendVideo(sender, frames.Video(loop.flash ? AlertState::MissingAudioBright
                                                      : AlertState::MissingAudioDark));
    } else if (current != loop.previous) {
        // Leaving a flashing state also counts as a change, because `previous` is kept up to date
        // while flashing, so the new picture goes out at once.
        SendStateFrame(api, sender, frames, current);
    } else {
        // A turn that flashes or sees a change neither raises nor clears this count.
        ++loop.idle;
    }
    // Only the keep-alive resets the idle count, so it also fires within 2 s of a change.
    if (loop.idle >= kKeepAliveIterations) {
        SendStateFrame(api, sender, frames, current);
        loop.idle = 0;
    }
    loop.previous = current;
}

AlertSender::AlertSender() : AlertSender(NdiSenderApi()) {}

// The deleter keeps a pointer to `api`, so `api` must outlive this object.
AlertSender::AlertSender(SenderApi& api, ThreadLauncher launcher)
    : m_api(api), m_launch(std::move(launcher)), m_sender(nullptr, SenderDeleter{&api}) {
    if (!m_launch)
        m_launch = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

AlertSender::~AlertSender() {
    // Destroying a std::thread that is still joinable ends the program, so it is joined here
    // first.
    StopAlertSender();
}

// The thread reads `alertState` and `toneStep` through kept pointers, so both must live until
// StopAlertSender() returns. Called while a thread is there, it changes nothing and answers
// Running, whatever the arguments.
AlertSenderStart AlertSender::StartAlertSender(int instanceIndex,
                                               const std::atomic<AlertState>& alertState,
                                               const std::atomic<int>& toneStep,
                                               const ImageBuffer& bars, const ImageBuffer& ident,
                                               const StatusPictures& statusPictures) {
    if (m_senderThread.joinable()) return AlertSenderStart::Running;

    const std::string name = AlertSenderName(instanceIndex);
    NdiSendSettings settings;
    settings.name = name.c_str();
    settings.groups = nullptr;
    // With video unclocked, the audio alone sets the pace of the loop.
    settings.clock_video = false;
    settings.clock_audio = true;
    m_sender.reset(m_api.Create(settings));
    if (!m_sender) return AlertSenderStart::NoSender;

    // The runtime copies the text; the descriptor wants a writable pointer.
    std::string product = kAlertSenderProductText;
    NdiMetadataFrame meta;
    meta.length = static_cast<int>(product.size());
    meta.timecode = kNdiTimecodeSynthesize;
    meta.data = product.data();
    m_api.AddConnectionMetadata(m_sender.get(), meta);

    try {
        m_frames = std::make_unique<const AlertSenderFrames>(bars, ident, statusPictures,
                                                             BuildToneTable(), kSenderToneGain);
        m_alertState = &alertState;
        m_toneStep = &toneStep;
        // Set before the launch, because the new thread leaves its loop at once if it does not
        // read 1 here.
        m_senderRunning.store(1);
        m_senderThread = m_launch([this] { AlertSenderLoop(); });
        // A launcher may return an empty thread instead of throwing; both end in the same handler.
        if (!m_senderThread.joinable()) throw std::runtime_error("sender thread not started");
    } catch (const std::exception&) {
        m_senderRunning.store(0);
        Release();
        return AlertSenderStart::ThreadFailed;
    }
    return AlertSenderStart::Running;
}

// The order matters: the flag ends the loop, join() waits for the turn in progress, and only then
// are the frames and the sender it uses freed. With no thread there is nothing to join, so a
// second call changes nothing.
void AlertSender::StopAlertSender() {
    m_senderRunning.store(0);
    if (m_senderThread.joinable()) m_senderThread.join();
    Release();
}

void AlertSender::Release() {
    m_frames.reset();
    m_sender.reset();
    m_alertState = nullptr;
    m_toneStep = nullptr;
}

void AlertSender::AlertSenderLoop() {
    AlertSenderLoopState loop;
    // Starting from the current state means that a steady state is not seen as a change on the
    // first turn; unless audio is missing, its first picture comes from the keep-alive.
    loop.previous = m_alertState->load();
    while (m_senderRunning.load() == 1)
        AlertSenderIteration(loop, m_api, m_sender.get(), *m_frames, *m_alertState, *m_toneStep);
}

} // namespace tessaly::meter
