// SPDX-License-Identifier: Apache-2.0
// The receiver of the watched source: ConnectSource (window thread) makes the receiver
// and starts the capture thread, which probes the source for its first frames and then
// runs CaptureLoop. The probe waits up to about seven seconds, so it never runs on the
// meter's thread: ticks, alarms and status answers go on meanwhile. It knows nothing of
// widgets: texts and pictures go through CaptureView, frames through FrameSink.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "meter/model/source_state.h"
#include "platform/ndi/ndi_runtime.h"

namespace tessaly::meter {

// What the capture reports, implemented by the meter. Calls made on the capture thread
// must reach the meter's thread and return only once it has handled them.
class CaptureView {
public:
    virtual ~CaptureView() = default;
    // Closing, Failed or Ended.
    virtual void SetSourcePhase(SourcePhase phase) = 0;
    // A receiver was made for the source: the probe starts.
    virtual void SourceConnected(const std::string& address, const std::string& name) = 0;
    // The probe's first audio frame and first picture.
    virtual void AudioFound(AudioFormat format) = 0;
    virtual void VideoFound(VideoFormat format) = 0;
    // The capture ended: neither audio nor video any more.
    virtual void SignalsEnded() = 0;
    virtual void ShowConnectionPicture(ConnectionPicture picture) = 0;
    // SetReferenceForFrameRate: the level reference follows the source's frame rate.
    virtual void SetReferenceForFrameRate(Reference reference) = 0;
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
    // Returns at once; the probe and the capture run on the capture thread.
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
    // 1 while the capture thread runs (probe included); clearing it ends the probe at
    // its next 100 ms pass and the capture likewise.
    std::atomic<int> m_captureRun{0};
    // 1 from the start of the probe until the capture thread ends: the receiver is the
    // capture thread's meanwhile, and a new selection only stops it.
    std::atomic<int> m_connected{0};
    // 1 once the probe found frames, until the capture ends.
    std::atomic<int> m_receiving{0};
    // The last audio frame's format (0 before the first, and after the capture ends).
    std::atomic<int> m_audioSampleRate{0};
    std::atomic<int> m_audioChannels{0};
    std::atomic<uint32_t> m_audioFramesSinceTick{0};
    // Tally of the watched source for the video box: 0 off air, 1 program, 2 preview.
    std::atomic<int> m_tallyState{0};
    // Steady-clock milliseconds of the capture loop's last turn: whether it still runs.
    std::atomic<int64_t> m_loopBeatMs{0};

    // Written by the probe (capture thread).
    std::atomic<int> m_audioSeen{0};
    std::atomic<int> m_videoSeen{0};
    NdiRecvSettings m_recvSettings{};
    NdiReceiver* m_receiver = nullptr;

    // Probe budgets in 100 ms passes.
    static constexpr int kVideoProbePasses = 70;
    static constexpr int kAudioProbePasses = 50;
    static constexpr int kSkippedVideoFrames = 3;

private:
    // The capture thread: the probe, then CaptureLoop when anything arrived.
    void Run();
    // Steps 7 of the connect: true when audio or video was seen and nobody stopped it.
    bool Probe();
    void CaptureLoop();
    void NoteAudioFormat(const NdiAudioFrame& frame);
    void Beat();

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
