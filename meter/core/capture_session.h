// The receiver of the watched source: ConnectSource (window thread, with its probe) and
// CaptureLoop (the capture thread). It knows nothing of widgets: texts and pictures go
// through CaptureView, frames through FrameSink.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/ndi/ndi_runtime.h"

namespace tessaly::meter {

enum class ConnectionPicture { Idle, AudioVideo, VideoOnly, AudioOnly };

// Implemented by the main window. Calls made on the capture thread must reach the window
// thread and return only once it has handled them.
class CaptureView {
public:
    virtual ~CaptureView() = default;
    virtual void SetSourceStatus(const std::string& text) = 0;
    virtual void SetAudioStatus(const std::string& text) = 0;
    virtual void SetVideoStatus(const std::string& text) = 0;
    virtual void ShowConnectionPicture(ConnectionPicture picture) = 0;
    // SetReferenceForFrameRate: the level reference follows the source's frame rate.
    virtual void SetReferenceForFrameRate(bool ebu) = 0;
    // "Thread creation failed..." question; the answer is ignored.
    virtual void ThreadCreationFailed() = 0;
};

// Where the capture thread hands what it receives.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void ProcessAudioFrame(const NdiAudioFrame& frame) = 0;
    // Every video frame after the first three of a connection.
    virtual void ProcessVideoFrame(const NdiVideoFrame& frame) = 0;
    // A capture thread is starting (the previous one has ended) or has just stopped:
    // clear what measurement keeps between frames.
    virtual void ResetMeasurement() = 0;
};

class CaptureSession {
public:
    CaptureSession(CaptureView& view, FrameSink& sink);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Window thread. list is the source array of the selection, index the position in it.
    void ConnectSource(const NdiSource* list, int index);
    // Window thread, at exit: ends the capture thread (its handle), destroys the receiver.
    void CloseCaptureThread();
    void DestroyReceiver();
    // Window thread: the meter's instance number (from 1) once known; until then the
    // receivers are named after the process id.
    void SetInstanceNumber(int number);
    // "Tessaly meter N": what senders' monitoring shows for this meter's receivers.
    const std::string& ReceiverName() const { return m_receiverName; }

    // Shared with the window thread (atomics; no locks).
    std::atomic<int> m_captureRun{0};
    std::atomic<int> m_connected{0};
    std::atomic<int> m_receiving{0};
    std::atomic<uint32_t> m_audioFramesSinceTick{0};
    // Tally of the watched source for the video box: 0 off air, 1 program, 2 preview.
    std::atomic<int> m_tallyState{0};
    // Steady-clock milliseconds of the capture loop's last turn: whether it still runs.
    std::atomic<int64_t> m_loopBeatMs{0};

    int m_audioSeen = 0;
    int m_videoSeen = 0;
    NdiRecvSettings m_recvSettings{};
    NdiReceiver* m_receiver = nullptr;

    // Probe budgets in 100 ms passes.
    static constexpr int kVideoProbePasses = 70;
    static constexpr int kAudioProbePasses = 50;
    static constexpr int kSkippedVideoFrames = 3;

private:
    void CaptureLoop();

    CaptureView& view_;
    FrameSink& sink_;
    std::thread m_captureThread;
    // Capture buffers: element 0 of the window's video frames, the audio and metadata frames.
    NdiVideoFrame m_videoFrame{};
    NdiAudioFrame m_audioFrame{};
    NdiMetadataFrame m_metadataFrame{};
    std::string m_sourceName, m_sourceAddress; // the copy the receiver was made from
    std::string m_receiverName;
};

} // namespace tessaly::meter
