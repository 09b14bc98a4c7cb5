// SPDX-License-Identifier: Apache-2.0
// ConnectSource and CaptureLoop against a real sender in this process, with a recording
// view and frame sink in place of the window.

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "meter/capture/capture_session.h"
#include "meter/model/state_texts.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/tests/test_environment.h"

using namespace tessaly::meter;
using namespace std::chrono_literals;
using tessaly::ndi::test::WaitFor;

namespace {

// Takes both roles of the meter. Callbacks can come from the capture thread while a test reads on
// its own, so the state and texts are kept under the mutex and the frame counters are atomic.
class Recorder : public CaptureView, public FrameSink {
public:
    void SetSourcePhase(SourcePhase p) override {
        Update([&] { state.phase = p; });
    }
    void SourceConnected(const std::string& address, const std::string& name) override {
        Update([&] {
            state.phase = SourcePhase::Connected;
            state.address = address;
            state.name = name;
        });
    }
    void AudioFound(AudioFormat f) override {
        Update([&] {
            state.audio = SignalPhase::Present;
            state.audioFound = f;
        });
    }
    void VideoFound(VideoFormat f) override {
        Update([&] {
            state.video = SignalPhase::Present;
            state.videoFound = f;
        });
    }
    void SignalsEnded() override {
        Update([&] { state.audio = state.video = SignalPhase::Ended; });
    }
    void ShowConnectionPicture(ConnectionPicture p) override {
        std::lock_guard lock(mutex);
        picture = p;
    }
    void SetReferenceForFrameRate(Reference r) override {
        std::lock_guard lock(mutex);
        ebu = r == Reference::Ebu;
    }
    void ThreadCreationFailed() override {}
    void ProcessAudioFrame(const NdiAudioFrame&) override { ++audioFrames; }
    void ProcessVideoFrame(const NdiVideoFrame&) override { ++videoFrames; }
    void ResetMeasurement() override { ++resets; }

    std::string Get(const std::string& which) {
        std::lock_guard lock(mutex);
        return which;
    }
    // What the meter's views would show of the reported state.
    template <class Fn> void Update(Fn change) {
        // The lock spans the change and the three texts, so Text never returns a text that lags
        // behind the state.
        std::lock_guard lock(mutex);
        change();
        source = SourceStatusText(state);
        audio = AudioStatusText(state);
        video = VideoStatusText(state);
    }
    std::mutex mutex;
    SourceState state;
    std::string source, audio = "No audio signal", video = "No video signal";
    ConnectionPicture picture = ConnectionPicture::Idle;
    // Stays empty until a reference is reported, which tells no call apart from a call with
    // another reference.
    std::optional<bool> ebu;
    std::atomic<int> audioFrames{0}, videoFrames{0}, resets{0};
};

// A test source sending from its own thread until destroyed.
class Source {
public:
    Source(const char* name, bool audio, bool video, int fpsN = 25, int fpsD = 1)
        : audio_(audio), video_(video), fpsN_(fpsN), fpsD_(fpsD) {
        NdiSendSettings s;
        s.name = name;
        // With clocking of audio off, the send call does not pace the thread; the sleep in Run
        // does.
        s.clock_audio = false;
        sender_ = NDIlib_send_create(&s);
        thread_ = std::thread([this] { Run(); });
    }
    ~Source() {
        stop_ = true;
        // The join comes before the sender is destroyed, as Run may still be sending through it.
        thread_.join();
        NDIlib_send_destroy(sender_);
    }
    const NdiSource* Descriptor() { return NDIlib_send_get_source_name(sender_); }
    void Tally(const std::string& text) {
        NdiMetadataFrame m;
        m.data = const_cast<char*>(text.c_str());
        NDIlib_send_send_metadata(sender_, &m);
    }

private:
    void Run() {
        std::vector<uint8_t> pixels(64 * 36 * 2, 0x80);
        std::vector<float> samples(2 * 1920);
        while (!stop_) {
            if (video_) {
                NdiVideoFrame v;
                v.width = 64;
                v.height = 36;
                v.line_stride = 128;
                // The rate is only declared in the frame: the loop sends about every 20 ms
                // whatever these two fields say.
                v.frame_rate_n = fpsN_;
                v.frame_rate_d = fpsD_;
                v.data = pixels.data();
                NDIlib_send_send_video_v2(sender_, &v);
            }
            if (audio_) {
                NdiAudioFrame a;
                a.samples = 1920;
                // The stride is in bytes: 1920 samples of 4 bytes put the second channel 7680
                // bytes after the first.
                a.channel_stride = 1920 * 4;
                a.data = samples.data();
                NDIlib_send_send_audio_v2(sender_, &a);
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    bool audio_, video_;
    int fpsN_, fpsD_;
    NdiSender* sender_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Takes a pointer to member so that the string is read and copied under the lock; passing the
// string itself would read it outside.
std::string Text(Recorder& r, std::string Recorder::*field) {
    std::lock_guard lock(r.mutex);
    return r.*field;
}

// ConnectSource returns at once; the probe runs on the capture thread.
void Connect(CaptureSession& s, const NdiSource* source) {
    s.ConnectSource(source, 0);
    EXPECT_EQ(s.m_connected, 1);
    // Ten seconds leave room for the full probe of about seven. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_TRUE(WaitFor([&] { return s.m_receiving == 1; }, 10s));
}

void Disconnect(CaptureSession& s) {
    // Clearing the flag asks the capture thread to stop. Callers check texts and formats right
    // after the wait, so those must be reported before m_connected falls.
    s.m_captureRun = 0;
    ASSERT_TRUE(WaitFor([&] { return s.m_connected == 0; }, 3s));
}

// An audio-only source keeps the probe waiting for video until its budget is used up
// (about seven seconds): that wait is part of the behaviour, but it is the capture
// thread's, never the caller's.
TEST(CaptureSession, AudioOnlySourceShowsItsFormat) {
    Source src("audio only", true, false);
    Recorder r;
    CaptureSession s(r, r);
    const auto start = std::chrono::steady_clock::now();
    s.ConnectSource(src.Descriptor(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(s.m_connected, 1);
    EXPECT_EQ(s.m_receiving, 0); // still probing
    ASSERT_TRUE(WaitFor([&] { return s.m_receiving == 1; }, 10s));
    // 70 passes of 100 ms make 7 s; the bound of 6 s leaves slack yet shows that the sound did not
    // end the wait for video.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_EQ(s.m_audioSampleRate, 48000);
    EXPECT_EQ(s.m_audioChannels, 2);
    EXPECT_EQ(Text(r, &Recorder::audio), "2 Ch - 48.0 KHz");
    EXPECT_EQ(Text(r, &Recorder::video), "No video signal");
    EXPECT_EQ(r.picture, ConnectionPicture::AudioOnly);
    EXPECT_EQ(Text(r, &Recorder::source),
              std::string(src.Descriptor()->address) + " - " + src.Descriptor()->name);
    EXPECT_STREQ(s.m_recvSettings.recv_name,
                 ("Tessaly meter " + std::to_string(::getpid())).c_str());
    EXPECT_TRUE(WaitFor([&] { return r.audioFrames > 5; }, 3s));
    EXPECT_GT(s.m_audioFramesSinceTick.load(), 5u);

    Disconnect(s);
    EXPECT_EQ(Text(r, &Recorder::audio), "No audio");
    // SignalsEnded moves both signals to Ended, so the text changes from "No video signal" even
    // though no picture ever came.
    EXPECT_EQ(Text(r, &Recorder::video), "No video");
    EXPECT_EQ(Text(r, &Recorder::source), "No NDI source connected");
    EXPECT_EQ(r.picture, ConnectionPicture::Idle);
    EXPECT_EQ(s.m_receiving, 0);
    EXPECT_EQ(s.m_audioSampleRate, 0);
    EXPECT_GE(r.resets, 1);
}

TEST(CaptureSession, FrameRateChoosesTheReference) {
    struct Case {
        int n, d;
        bool ebu;
    } cases[] = {{25, 1, true},
                 {50, 1, true},
                 {30000, 1200, true},
                 {30000, 1001, false},
                 {60000, 1001, false}};
    // 30000/1200 is exactly 25, so the choice has to rest on the quotient and not on the
    // numerator; 30000/1001 is about 29.97 and must not give Ebu.
    for (const auto& c : cases) {
        Source src("rate", true, true, c.n, c.d); // with sound, so the probe ends early
        Recorder r;
        CaptureSession s(r, r);
        Connect(s, src.Descriptor());
        // Stops the test before *r.ebu would read an empty optional.
        ASSERT_TRUE(r.ebu.has_value()) << c.n << "/" << c.d;
        EXPECT_EQ(*r.ebu, c.ebu) << c.n << "/" << c.d;
        EXPECT_EQ(Text(r, &Recorder::video), "Video present");
        {
            // The first picture's size and rate, as numbers.
            std::lock_guard lock(r.mutex);
            EXPECT_EQ(r.state.videoFound, (VideoFormat{64, 36, c.n, c.d})) << c.n << "/" << c.d;
        }
        EXPECT_EQ(r.picture, ConnectionPicture::AudioVideo);
        Disconnect(s);
    }
}

TEST(CaptureSession, FirstThreeVideoFramesAreNotShown) {
    // Frames are sent one by one, so exactly what arrives is known.
    NdiSendSettings settings;
    settings.name = "counted";
    settings.clock_audio = false;
    NdiSender* sender = NDIlib_send_create(&settings);
    Recorder r;
    CaptureSession s(r, r);
    std::vector<uint8_t> pixels(16 * 2 * 4);
    NdiVideoFrame v;
    v.width = 16;
    v.height = 2;
    v.fourcc = kNdiFourCC_BGRA;
    v.line_stride = 64;
    v.data = pixels.data();
    std::vector<float> samples(2 * 100);
    NdiAudioFrame a;
    a.samples = 100;
    a.channel_stride = 400;
    a.data = samples.data();
    // A thread of its own, because Connect blocks until the probe has frames, while the frames can
    // go out only after ConnectSource has made the receiver. The picture and the sound together
    // let the probe end early.
    std::thread feeder([&] {
        // One of each for the probe, once the receiver is there.
        if (NDIlib_send_get_no_connections(sender, 5000) < 1) return;
        NDIlib_send_send_video_v2(sender, &v);
        NDIlib_send_send_audio_v2(sender, &a);
    });
    Connect(s, NDIlib_send_get_source_name(sender));
    // Joined first, so the probe's pair is sent before the counted pictures and the sends of the
    // two threads cannot mix.
    feeder.join();
    // Spaced out: a sender drops queued pictures for a receiver that falls behind.
    for (int i = 0; i < 5; ++i) {
        NDIlib_send_send_video_v2(sender, &v);
        std::this_thread::sleep_for(30ms);
    }
    NDIlib_send_send_audio_v2(sender, &a); // a marker behind the pictures
    // Exactly one: the probe's own audio frame does not reach the sink, so the marker is the first
    // to be counted.
    EXPECT_TRUE(WaitFor([&] { return r.audioFrames == 1; }, 3s));
    // Five pictures less kSkippedVideoFrames, 3, leaves 2; the probe's picture is not among the
    // three.
    EXPECT_EQ(r.videoFrames, 2);
    Disconnect(s);
    NDIlib_send_destroy(sender);
}

TEST(CaptureSession, TallyFollowsEchoTexts) {
    Source src("tally", true, true);
    Recorder r;
    CaptureSession s(r, r);
    Connect(s, src.Descriptor());
    struct Case {
        const char* text;
        int tally;
    } cases[] = {
        {R"(<ndi_tally_echo on_program="true" on_preview="false"/>)", 1},
        {R"(<ndi_tally_echo on_program="false" on_preview="true"/>)", 2},
        {R"(<ndi_tally_echo on_program="false" on_preview="false"/>)", 0},
        {R"(<ndi_tally_echo on_preview="true" on_program="true"/>)", 2},
    };
    // Each expected value differs from the one before it (0 at the start, then 1, 2, 0, 2), so a
    // stale state cannot pass. The last text has both attributes true with preview first, and 2 is
    // expected.
    for (const auto& c : cases) {
        src.Tally(c.text);
        EXPECT_TRUE(WaitFor([&] { return s.m_tallyState == c.tally; }, 3s)) << c.text;
    }
    src.Tally("<something_else/>");
    // A change that must not happen cannot be waited for, so the test pauses and then checks that
    // the last case's 2 still stands.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(s.m_tallyState, 2);
    Disconnect(s);
}

TEST(CaptureSession, SelectingWhileConnectedOnlyStopsTheCapture) {
    Source src("busy", true, true);
    Recorder r;
    CaptureSession s(r, r);
    Connect(s, src.Descriptor());
    // Choosing the same source makes no difference: while m_connected is 1 the call only stops the
    // capture, so a further call is needed to connect.
    s.ConnectSource(src.Descriptor(), 0);
    EXPECT_EQ(Text(r, &Recorder::source), "Closing current NDI connection");
    EXPECT_EQ(s.m_captureRun, 0);
    ASSERT_TRUE(WaitFor([&] { return s.m_connected == 0; }, 3s));
    // Once the thread has ended, selecting again connects; the receiver now carries the
    // instance number learnt meanwhile.
    s.SetInstanceNumber(3);
    Connect(s, src.Descriptor());
    EXPECT_STREQ(s.m_recvSettings.recv_name, "Tessaly meter 3");
    Disconnect(s);
}

TEST(CaptureSession, SilentSourceReturnsAfterTheProbeWithoutCapture) {
    Source src("silent", false, false);
    Recorder r;
    CaptureSession s(r, r);
    auto start = std::chrono::steady_clock::now();
    s.ConnectSource(src.Descriptor(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_TRUE(WaitFor([&] { return s.m_connected == 0; }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 6s); // 70 passes of 100 ms
    EXPECT_EQ(s.m_receiving, 0);
    EXPECT_EQ(r.picture, ConnectionPicture::Idle);
    EXPECT_EQ(s.m_captureRun, 0);
    EXPECT_NE(s.m_receiver, nullptr); // kept until the next connect or exit
    // The source still shows as connected: a probe that runs out without frames reports no end,
    // unlike a stopped one, which the next test covers.
    EXPECT_EQ(Text(r, &Recorder::source),
              std::string(src.Descriptor()->address) + " - " + src.Descriptor()->name);
}

TEST(CaptureSession, StoppingDuringTheProbeEndsItWithinAPass) {
    Source src("silent too", false, false);
    Recorder r;
    CaptureSession s(r, r);
    s.ConnectSource(src.Descriptor(), 0);
    ASSERT_EQ(s.m_connected, 1);
    // Puts the stop about three passes into the 70, well inside the probe.
    std::this_thread::sleep_for(300ms);
    // A new selection meanwhile only stops the probe, as it stops a capture.
    s.ConnectSource(src.Descriptor(), 0);
    EXPECT_EQ(s.m_captureRun, 0);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return s.m_connected == 0; }, 3s));
    // Some 6.7 s of budget are left at the stop, so ending within 1 s shows that the flag ended
    // the probe.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_EQ(Text(r, &Recorder::source), "No NDI source connected");
    EXPECT_EQ(s.m_receiving, 0);
}

} // namespace
