// SPDX-License-Identifier: Apache-2.0
#include "meter/capture/capture_session.h"

#include <chrono>
#include <unistd.h>

#include "meter/model/connection_texts.h"

namespace tessaly::meter {

// Number 0 selects the process id, so the receiver has a name even if no instance number is ever
// set.
CaptureSession::CaptureSession(CaptureView& view, FrameSink& sink) : view_(view), sink_(sink) {
    SetInstanceNumber(0);
}

// A positive number is used as it is; zero or less falls back to the process id. A receiver that
// already exists keeps its name: ConnectSource passes the new one on when it next creates a
// receiver.
void CaptureSession::SetInstanceNumber(int number) {
    m_receiverName =
        "Tessaly meter " + std::to_string(number > 0 ? long(number) : long(::getpid()));
}

// The order matters: clearing m_captureRun lets the thread leave its loop, the join waits for
// that, and only then can the receiver go, since the thread captures from it until it ends.
CaptureSession::~CaptureSession() {
    m_captureRun = 0;
    CloseCaptureThread();
    DestroyReceiver();
}

// Acts as a toggle: while a capture is connected, the call only asks it to stop and ignores the
// new selection, so connecting to another source takes a further call once m_connected is 0.
void CaptureSession::ConnectSource(const NdiSource* list, int index) {
    if (m_connected == 1) {
        // Shown before the stop request, so that the capture thread's Ended phase comes after
        // Closing and is not overwritten by it.
        view_.SetSourcePhase(SourcePhase::Closing);
        m_captureRun = 0;
        return;
    }
    // Probe only ever sets these flags, so a value left from the last source would make it report
    // success with nothing received.
    m_audioSeen = 0;
    m_videoSeen = 0;
    DestroyReceiver();
    if (!list || index < 0) {
        view_.SetSourcePhase(SourcePhase::Failed);
        return;
    }
    // The settings hold bare pointers into these member strings, so the strings are assigned first
    // and must not change while the settings are in use. A null name or address becomes an empty
    // string.
    m_sourceName = list[index].name ? list[index].name : "";
    m_sourceAddress = list[index].address ? list[index].address : "";
    m_recvSettings = NdiRecvSettings{};
    m_recvSettings.source.name = m_sourceName.c_str();
    m_recvSettings.source.address = m_sourceAddress.c_str();
    m_recvSettings.color_format = kNdiColorBgrxBgra;
    m_recvSettings.bandwidth = kNdiBandwidthLowest;
    m_recvSettings.allow_fields = true;
    m_recvSettings.recv_name = m_receiverName.c_str();
    m_receiver = NDIlib_recv_create_v3(&m_recvSettings);
    if (!m_receiver) {
        view_.SetSourcePhase(SourcePhase::Failed);
        return;
    }
    view_.SourceConnected(m_sourceAddress, m_sourceName);

    for (const std::string* text : {&FormatConnectionText(), &ProductConnectionText()}) {
        NdiMetadataFrame meta;
        meta.data = const_cast<char*>(text->c_str());
        meta.length = int(text->size());
        meta.timecode = kNdiTimecodeSynthesize;
        NDIlib_recv_add_connection_metadata(m_receiver, &meta);
    }

    // The earlier capture thread has ended (m_connected is 0): collect it.
    if (m_captureThread.joinable()) {
        // Assigning to a std::thread that is still joinable would terminate the program. The
        // measurement is reset after the join, when the old thread can no longer feed the sink.
        m_captureThread.join();
        sink_.ResetMeasurement();
    }
    // Both flags are set before the thread starts: Probe ends at once if m_captureRun is not 1,
    // and a late store to m_connected could overwrite the 0 of a thread that has already finished.
    m_captureRun = 1;
    m_connected = 1;
    Beat();
    try {
        m_captureThread = std::thread([this] { Run(); });
    } catch (...) {
        // Rolled back so that the next ConnectSource connects instead of taking this attempt for a
        // running capture. The receiver stays until then.
        m_captureRun = 0;
        m_connected = 0;
        view_.ThreadCreationFailed();
    }
}

// Stamps the monotonic clock, which changes of the system time do not move. Both capture loops
// call it once a pass, before a wait of at most 100 ms.
void CaptureSession::Beat() {
    m_loopBeatMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count(),
                       std::memory_order_relaxed);
}

void CaptureSession::NoteAudioFormat(const NdiAudioFrame& frame) {
    m_audioSampleRate.store(frame.sample_rate, std::memory_order_relaxed);
    m_audioChannels.store(frame.channels, std::memory_order_relaxed);
}

// Each pass takes one from every budget still open, and finding a kind closes its budget. If audio
// arrives on the third pass, the loop goes on for video alone until a frame comes or the video
// budget runs out. One kind is enough for success, but a stop request always gives false.
bool CaptureSession::Probe() {
    // Probe for the first audio and video frame, about seven seconds at most.
    NdiVideoFrame* videoWanted = &m_videoFrame;
    NdiAudioFrame* audioWanted = &m_audioFrame;
    int videoBudget = kVideoProbePasses, audioBudget = kAudioProbePasses;
    while ((videoBudget > 0 || audioBudget > 0) && m_captureRun == 1) {
        Beat();
        if (videoBudget > 0) --videoBudget;
        if (audioBudget > 0) --audioBudget;
        switch (
            NDIlib_recv_capture_v2(m_receiver, videoWanted, audioWanted, &m_metadataFrame, 100)) {
        case kNdiFrameAudio:
            ++m_audioFramesSinceTick;
            NoteAudioFormat(m_audioFrame);
            view_.AudioFound({m_audioFrame.sample_rate, m_audioFrame.channels});
            NDIlib_recv_free_audio_v2(m_receiver, &m_audioFrame);
            m_audioSeen = 1;
            // A null pointer tells the SDK not to deliver this kind any more, so the remaining
            // passes serve the kind still missing.
            audioWanted = nullptr;
            audioBudget = 0;
            break;
        case kNdiFrameVideo:
            // The reference follows the video frame rate, so a source without video leaves it as
            // it was.
            view_.SetReferenceForFrameRate(
                IsEbuFrameRate(m_videoFrame.frame_rate_n, m_videoFrame.frame_rate_d)
                    ? Reference::Ebu
                    : Reference::Smpte);
            view_.VideoFound({m_videoFrame.width, m_videoFrame.height, m_videoFrame.frame_rate_n,
                              m_videoFrame.frame_rate_d});
            NDIlib_recv_free_video_v2(m_receiver, &m_videoFrame);
            m_videoSeen = 1;
            videoWanted = nullptr;
            videoBudget = 0;
            break;
        case kNdiFrameMetadata:
            NDIlib_recv_free_metadata(m_receiver, &m_metadataFrame);
            break;
        default:
            break;
        }
    }
    return (m_audioSeen || m_videoSeen) && m_captureRun == 1;
}

// Body of the capture thread. A false result from Probe has two meanings, told apart by
// m_captureRun: still 1 means nothing arrived in time, otherwise a stop was requested.
void CaptureSession::Run() {
    const bool stopped = [&] {
        if (Probe()) return false;
        // Nothing arrived: back to idle quietly, the status text keeps the source's
        // address and name and the receiver stays until the next connect.
        if (m_captureRun == 1) return true;
        // Stopped during the probe (a new selection, disconnect, exit): end as a capture
        // ends, so no text keeps what the probe showed.
        sink_.ResetMeasurement();
        view_.SignalsEnded();
        view_.SetSourcePhase(SourcePhase::Ended);
        view_.ShowConnectionPicture(ConnectionPicture::Idle);
        return true;
    }();
    if (stopped) {
        m_audioSampleRate = 0;
        m_audioChannels = 0;
        m_captureRun = 0;
        // Comes last, because ConnectSource takes 0 as leave to destroy the receiver and join this
        // thread.
        m_connected = 0;
        return;
    }
    view_.ShowConnectionPicture(m_audioSeen && m_videoSeen ? ConnectionPicture::AudioVideo
                                : m_videoSeen              ? ConnectionPicture::VideoOnly
                                                           : ConnectionPicture::AudioOnly);
    m_receiving = 1;
    CaptureLoop();
}

// Runs until m_captureRun is cleared; a stop is noticed after the current capture call, which
// waits 100 ms at most.
void CaptureSession::CaptureLoop() {
    int skip = kSkippedVideoFrames;
    while (m_captureRun == 1) {
        Beat();
        switch (NDIlib_recv_capture_v2(m_receiver, &m_videoFrame, &m_audioFrame, &m_metadataFrame,
                                       100)) {
        case kNdiFrameVideo:
            // The first kSkippedVideoFrames frames are not processed but are still freed below.
            // Audio is measured from the first frame.
            if (skip > 0)
                --skip;
            else
                sink_.ProcessVideoFrame(m_videoFrame);
            NDIlib_recv_free_video_v2(m_receiver, &m_videoFrame);
            break;
        case kNdiFrameAudio:
            NoteAudioFormat(m_audioFrame);
            // The frame goes back to the SDK right after this call, so the sink has to copy any
            // samples it wants to keep.
            sink_.ProcessAudioFrame(m_audioFrame);
            NDIlib_recv_free_audio_v2(m_receiver, &m_audioFrame);
            ++m_audioFramesSinceTick;
            break;
        case kNdiFrameMetadata:
            if (m_metadataFrame.data) {
                std::string_view text(m_metadataFrame.data, size_t(m_metadataFrame.length));
                // Metadata that is not a tally echo leaves the last tally state in place.
                if (auto tally = ParseTallyEcho(text)) m_tallyState = *tally;
            }
            NDIlib_recv_free_metadata(m_receiver, &m_metadataFrame);
            break;
        default:
            // Nothing, an error, or kinds the meter does not use (the vendor's status
            // changes among them): nothing to free.
            break;
        }
    }
    // The sink and the view are brought back to idle while m_connected is still 1, so a new
    // connect cannot overlap with this clean-up.
    sink_.ResetMeasurement();
    view_.SignalsEnded();
    view_.SetSourcePhase(SourcePhase::Ended);
    view_.ShowConnectionPicture(ConnectionPicture::Idle);
    m_audioSampleRate = 0;
    m_audioChannels = 0;
    m_receiving = 0;
    m_connected = 0;
}

// Only waits and does not ask the thread to stop: clear m_captureRun first, or a running capture
// would block the caller.
void CaptureSession::CloseCaptureThread() {
    if (m_captureThread.joinable()) m_captureThread.join();
}

// Clearing the pointer makes a repeated call harmless. The capture thread must be done with the
// receiver by then.
void CaptureSession::DestroyReceiver() {
    if (m_receiver) NDIlib_recv_destroy(m_receiver);
    m_receiver = nullptr;
}

} // namespace tessaly::meter
