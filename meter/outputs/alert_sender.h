// SPDX-License-Identifier: Apache-2.0
// The meter's own NDI source, the alert sender: a thread of its own sends the current alert
// state's picture and silence or the alert tone, paced by the runtime's audio clock. Started
// and stopped on the window thread; the sender thread only reads.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/alert_state.h"
#include "meter/outputs/alert_sender_frames.h"
#include "platform/ndi/ndi_runtime.h"

namespace tessaly::meter {

// The runtime's sender calls as the alert sender makes them, so tests can watch them.
class SenderApi {
public:
    virtual ~SenderApi() = default;
    virtual NdiSender* Create(const NdiSendSettings& settings) = 0;
    virtual void AddConnectionMetadata(NdiSender* sender, const NdiMetadataFrame& meta) = 0;
    // Returns when the runtime's audio clock has taken the frame: the loop's only pacing.
    virtual void SendAudio(NdiSender* sender, const NdiAudioFrame& audio) = 0;
    virtual void SendVideo(NdiSender* sender, const NdiVideoFrame& video) = 0;
    virtual void Destroy(NdiSender* sender) = 0;
};

// The NDIlib_send_* functions.
SenderApi& NdiSenderApi();

// Announced to every receiver when it connects.
inline constexpr const char* kAlertSenderProductText =
    "<ndi_product long_name=\"KORVEX NDI Velmora Meter\""
    "              short_name=\"KORVEX Velmora\""
    "              manufacturer=\"KORVEX CS\""
    "              version=\"1.006.000\""
    "              session=\"default\""
    "              model_name=\"K1\""
    "              serial=\"00001\"/>";

// Shown by the caller (OK and Cancel, answer ignored) when the sender thread cannot start.
inline constexpr const char* kCreateSenderFailedText = "Create NDI source failed";
inline constexpr const char* kCreateSenderFailedCaption = "NDI Alert Sender";

// At most 31 characters: "KORVEX VelmoraMeter %d" with the instance number
// (instanceIndex + 1).
std::string AlertSenderName(int instanceIndex);

// The loop's own values between iterations.
struct AlertSenderLoopState {
    AlertState previous = AlertState::NoSource; // the state seen last iteration
    int counter = 0;                            // flash clock, 0 to 6
    bool flash = false;                         // which missing-audio picture is due
    int idle = 0;                               // iterations without a video send
};

inline constexpr int kFlashIterations = 7;      // 280 ms
inline constexpr int kKeepAliveIterations = 50; // 2 s

// One iteration of the sender loop: audio (tone while the burst pattern is on at the current
// tone step, else silence), then the video the current state asks for.
void AlertSenderIteration(AlertSenderLoopState& loop, SenderApi& api, NdiSender* sender,
                          const AlertSenderFrames& frames,
                          const std::atomic<AlertState>& alertState,
                          const std::atomic<int>& toneStep);

enum class AlertSenderStart {
    Running,      // result 1: the sender and its thread run
    NoSender,     // result 0: the runtime made no sender; nothing to show
    ThreadFailed, // result 0: the caller shows kCreateSenderFailedText; all released
};

// The value the caller stores back into its "NDI output - text ident" option.
constexpr int StartedFlag(AlertSenderStart result) {
    return result == AlertSenderStart::Running ? 1 : 0;
}

class AlertSender {
public:
    // Starts a thread running the given function; throws std::system_error when it cannot.
    using ThreadLauncher = std::function<std::thread(std::function<void()>)>;

    AlertSender(); // over the runtime
    // api must outlive the sender; launcher defaults to a plain std::thread.
    explicit AlertSender(SenderApi& api, ThreadLauncher launcher = {});
    ~AlertSender(); // stops a running sender
    AlertSender(const AlertSender&) = delete;
    AlertSender& operator=(const AlertSender&) = delete;

    // alertState and toneStep must outlive the run; the pictures are copied into the frames
    // here and not used afterwards. While already running nothing happens (result Running).
    AlertSenderStart StartAlertSender(int instanceIndex, const std::atomic<AlertState>& alertState,
                                      const std::atomic<int>& toneStep, const ImageBuffer& bars,
                                      const ImageBuffer& ident,
                                      const StatusPictures& statusPictures);

    // Returns when the thread has ended, the frames are freed and the sender destroyed.
    // Does nothing while not running.
    void StopAlertSender();

    bool Running() const { return m_senderRunning.load() == 1; }

private:
    struct SenderDeleter {
        SenderApi* api;
        void operator()(NdiSender* sender) const { api->Destroy(sender); }
    };

    void AlertSenderLoop();
    void Release();

    SenderApi& m_api;
    ThreadLauncher m_launch;
    std::atomic<int> m_senderRunning{0};
    std::unique_ptr<NdiSender, SenderDeleter> m_sender;
    std::thread m_senderThread;
    std::unique_ptr<const AlertSenderFrames> m_frames;
    const std::atomic<AlertState>* m_alertState = nullptr;
    const std::atomic<int>* m_toneStep = nullptr;
};

} // namespace tessaly::meter
