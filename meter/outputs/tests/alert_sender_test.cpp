// SPDX-License-Identifier: Apache-2.0
#include "meter/outputs/alert_sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "meter/outputs/tests/alert_sender_fixture.h"
#include "platform/ndi/tests/test_environment.h"

namespace tessaly::meter {
namespace {

using namespace std::chrono_literals;
using ndi::test::WaitFor;

// Tests the alert sender without the NDI runtime, through a fake that records each call. The loop
// tests call one iteration at a time on the test's own thread and compare the numbered video sends
// and the audio kind with tables. The start tests run the real thread and check creation,
// announcement, failure paths, restart and shutdown. State and tone step are atomics that the
// tests change while the sender reads them. The fake's event list has no lock, so with a thread
// running it may be read only after the stop.
constexpr AlertState Dark = AlertState::MissingAudioDark;
constexpr AlertState Bright = AlertState::MissingAudioBright;
constexpr AlertState Ok = AlertState::AudioOk;
constexpr AlertState Low = AlertState::LowAudio;

// The address of a static serves as a handle that is non-null and the same on every call. It is
// only compared, never dereferenced as a sender.
NdiSender* FakeHandle() {
    static int token;
    return reinterpret_cast<NdiSender*>(&token);
}

// Records what the sender was given, read back from the frames' contents when they are sent
// (so it works whatever object holds them): the state whose picture a video frame carries
// (from its pixel at (12, 48), see the fixture) and whether an audio frame is the tone.
class FakeSender final : public SenderApi {
public:
    struct Event {
        enum Kind { Audio, Video, Destroy } kind;
        // The state code is worked out from the picture's pixel, so it shows what was really sent
        // and not what was asked for.
        int value; // Audio: 1 tone, 0 silence; Video: state code; Destroy: 0
        bool operator==(const Event&) const = default;
    };

    NdiSender* Create(const NdiSendSettings& settings) override {
        ++creates;
        // Copied into a string, so the test can check the name after the settings and their
        // characters are gone.
        name = settings.name ? settings.name : "(none)";
        groupsNull = settings.groups == nullptr;
        clockVideo = settings.clock_video;
        clockAudio = settings.clock_audio;
        return createFails ? nullptr : FakeHandle();
    }
    void AddConnectionMetadata(NdiSender* sender, const NdiMetadataFrame& meta) override {
        EXPECT_EQ(sender, FakeHandle());
        metadata = meta.data;
        metadataLength = meta.length;
        metadataTimecode = meta.timecode;
    }
    void SendAudio(NdiSender* sender, const NdiAudioFrame& audio) override {
        if (sender != FakeHandle()) wrongHandle = true;
        // Sample 8 is the tone's positive peak, 2.0. Sample 0 would not do, because it is zero in
        // the tone as well as in silence.
        const bool tone = audio.data[8] != 0.0f;
        events.push_back({Event::Audio, tone ? 1 : 0});
        ++audioSends;
        if (tone) ++toneSends;
        // Runs inside the audio send, before the iteration gets to its video. A state stored here
        // therefore already counts for the same iteration.
        if (onAudio) onAudio();
        if (pace) std::this_thread::sleep_for(1ms); // stands in for the runtime's audio clock
    }
    void SendVideo(NdiSender* sender, const NdiVideoFrame& video) override {
        if (sender != FakeHandle()) wrongHandle = true;
        const Bgra corner = PixelIn({video.data, std::size_t(video.line_stride) * video.height},
                                    video.width, video.height, 12, 48);
        // Turns the red value back into a state code: 41 gives (41 - 11) / 10 = 3, the code of
        // LowAudio.
        const int state = (corner.r - 11) / 10;
        events.push_back({Event::Video, state});
        lastVideoState = state;
        ++videoSends;
    }
    void Destroy(NdiSender* sender) override {
        EXPECT_EQ(sender, FakeHandle());
        events.push_back({Event::Destroy, 0});
        ++destroys;
    }

    bool createFails = false;
    bool pace = false;
    std::function<void()> onAudio;

    int creates = 0;
    std::string name;
    // These start as the opposite of what the start test expects, so a Create that was never
    // called cannot pass.
    bool groupsNull = false, clockVideo = true, clockAudio = false;
    std::string metadata;
    // No real length is negative, so -1 still being here proves that no metadata was added.
    int metadataLength = -1;
    std::int64_t metadataTimecode = 0;
    // Written by the sender thread; read by the test only after the thread has ended.
    std::vector<Event> events;
    // A flag instead of an EXPECT in the send calls, which run on the sender thread; the tests
    // check it once at the end.
    bool wrongHandle = false;
    // Watched while the thread runs.
    std::atomic<int> audioSends{0}, toneSends{0}, videoSends{0}, lastVideoState{-1};
    std::atomic<int> destroys{0};
};

// ---- One iteration at a time ----

struct VideoSend {
    int iteration;
    AlertState state;
    bool operator==(const VideoSend&) const = default;
};

// GoogleTest finds this by argument lookup and uses it in failure messages: LowAudio sent in
// iteration 10 prints as #10:3.
void PrintTo(const VideoSend& s, std::ostream* os) {
    *os << "#" << s.iteration << ":" << static_cast<int>(s.state);
}

class AlertSenderLoopTest : public testing::Test {
protected:
    // Runs iterations 1 to count from a loop started in `start`. A state in `changes` is
    // stored during the audio send of that iteration, as the window thread may do while the
    // sender thread waits in the runtime. Returns the video sends.
    std::vector<VideoSend> Run(AlertState start, int count,
                               const std::map<int, AlertState>& changes = {}) {
        state_.store(start);
        AlertSenderLoopState loop;
        // Seeded with the starting state so that the first iteration does not count as a change.
        // Otherwise idling in OK would send a picture at 1 and not first at 50.
        loop.previous = state_.load();
        std::vector<VideoSend> sent;
        for (int n = 1; n <= count; ++n) {
            // Leaves just this iteration's calls in the list, which the size checks below rely on.
            fake_.events.clear();
            // The hook refers to locals of this function. It is replaced in each iteration and
            // must not be called after Run has returned.
            fake_.onAudio = [&] {
                if (auto it = changes.find(n); it != changes.end()) state_.store(it->second);
            };
            AlertSenderIteration(loop, fake_, FakeHandle(), frames_, state_, toneStep_);
            EXPECT_GE(fake_.events.size(), 1u);
            // One iteration sends audio first and then at most one video frame, so a second event
            // is the video.
            EXPECT_LE(fake_.events.size(), 2u);
            EXPECT_EQ(fake_.events.front().kind, FakeSender::Event::Audio) << n;
            if (fake_.events.size() == 2)
                sent.push_back({n, static_cast<AlertState>(fake_.events.back().value)});
        }
        EXPECT_FALSE(fake_.wrongHandle);
        return sent;
    }

    test::SenderPictures pictures_;
    // Must stay below pictures_: members are initialised in order of declaration, and the frames
    // are built from those pictures.
    AlertSenderFrames frames_{pictures_.bars, pictures_.ident, pictures_.status, BuildToneTable()};
    FakeSender fake_;
    std::atomic<AlertState> state_{AlertState::NoSource};
    std::atomic<int> toneStep_{0};
};

// A stretch of consecutive iterations, both ends included, that each send the same picture.
struct Run {
    int from, to;
    AlertState state;
};

struct VideoCase {
    const char* name;
    AlertState start;
    int iterations;
    std::map<int, AlertState> changes;
    std::vector<Run> expected;
};

// The flash expectations follow the iteration number divided by 7, dark when even: 1 to 6 give 0,
// 7 to 13 give 1, 14 to 20 give 2. So the first dark stretch is one shorter, and starting in
// either missing-audio state looks the same. Flashing iterations do not count as idle: after the
// change at 31, all 50 idle ones from 32 to 81 are needed. Idle time in a state without a picture
// does count: 1 to 4, 6 to 7 and 9 to 52 make 4 + 2 + 44 = 50.
const VideoCase kVideoCases[] = {
    {"idle in OK: keep-alive every 50 iterations", Ok, 120, {}, {{50, 50, Ok}, {100, 100, Ok}}},
    {"idle without source",
     AlertState::NoSource,
     100,
     {},
     {{50, 50, AlertState::NoSource}, {100, 100, AlertState::NoSource}}},
    // The change is sent at once but leaves the idle count alone: 9 idle before it, so
    // the keep-alive comes 41 iterations after it.
    {"change, then keep-alive counted over idle iterations only",
     Ok,
     101,
     {{10, Low}},
     {{10, 10, Low}, {51, 51, Low}, {101, 101, Low}}},
    {"missing audio (dark) flashes from the thread's start",
     Dark,
     27,
     {},
     {{1, 6, Dark}, {7, 13, Bright}, {14, 20, Dark}, {21, 27, Bright}}},
    {"missing audio (bright) flashes the same way",
     Bright,
     27,
     {},
     {{1, 6, Dark}, {7, 13, Bright}, {14, 20, Dark}, {21, 27, Bright}}},
    {"flash phase runs from the thread's start, not the state's",
     Ok,
     27,
     {{11, Bright}},
     {{11, 13, Bright}, {14, 20, Dark}, {21, 27, Bright}}},
    {"leaving missing audio",
     Dark,
     81,
     {{31, Ok}},
     {{1, 6, Dark},
      {7, 13, Bright},
      {14, 20, Dark},
      {21, 27, Bright},
      {28, 30, Dark},
      {31, 31, Ok},
      {81, 81, Ok}}},
    {"a code without a picture sends nothing",
     Ok,
     60,
     {{5, static_cast<AlertState>(9)}, {8, Ok}},
     {{8, 8, Ok}, {52, 52, Ok}}},
};

TEST_F(AlertSenderLoopTest, VideoSends) {
    for (const VideoCase& c : kVideoCases) {
        SCOPED_TRACE(c.name);
        std::vector<VideoSend> expected;
        // Needs auto, because inside the fixture the plain name Run means the method, which hides
        // the struct.
        for (const auto& run : c.expected)
            for (int n = run.from; n <= run.to; ++n)
                expected.push_back({n, run.state});
        EXPECT_EQ(Run(c.start, c.iterations, c.changes), expected);
    }
}

TEST_F(AlertSenderLoopTest, ToneExactlyWhileTheBurstPatternIsOn) {
    // Three bursts, each two steps on and two off. The loop runs from -1 to 16 to show that there
    // is no tone before step 1, and that 13 and 14 do not start a fourth burst.
    const std::vector<int> onSteps = {1, 2, 5, 6, 9, 10};
    for (int step = -1; step <= 16; ++step) {
        toneStep_.store(step);
        Run(Ok, 1);
        const bool on = std::find(onSteps.begin(), onSteps.end(), step) != onSteps.end();
        EXPECT_EQ(fake_.events.front(), (FakeSender::Event{FakeSender::Event::Audio, on ? 1 : 0}))
            << "step " << step;
    }
}

// ---- Start and stop ----

std::string ExpectedProductText() {
    const std::pair<const char*, const char*> attributes[] = {
        {"long_name", "KORVEX NDI Velmora Meter"},
        {"short_name", "KORVEX Velmora"},
        {"manufacturer", "KORVEX CS"},
        {"version", "1.006.000"},
        {"session", "default"},
        {"model_name", "K1"},
        {"serial", "00001"}};
    std::string text = "<ndi_product";
    bool first = true;
    for (const auto& [name, value] : attributes) {
        // The result is compared character by character, so the spacing counts: one space before
        // the first attribute, fourteen before each later one.
        text += first ? std::string(1, ' ') : std::string(14, ' ');
        text += std::string(name) + "=\"" + value + "\"";
        first = false;
    }
    return text + "/>";
}

class AlertSenderStartTest : public testing::Test {
protected:
    AlertSenderStart Start(AlertSender& sender, int instanceIndex = 0) {
        return sender.StartAlertSender(instanceIndex, state_, toneStep_, pictures_.bars,
                                       pictures_.ident, pictures_.status);
    }

    test::SenderPictures pictures_;
    FakeSender fake_;
    // In a steady OK state video is sent only as a keep-alive, so a picture of another state must
    // come from a change made by the test.
    std::atomic<AlertState> state_{Ok};
    std::atomic<int> toneStep_{0};
};

TEST_F(AlertSenderStartTest, CreatesNamedSenderAnnouncingTheProductAndDestroysItOnStop) {
    const std::pair<int, const char*> names[] = {
        {0, "KORVEX VelmoraMeter 1"}, {2, "KORVEX VelmoraMeter 3"}, {7, "KORVEX VelmoraMeter 8"}};
    for (const auto& [index, name] : names) {
        SCOPED_TRACE(name);
        // A new fake for each name keeps the counts at one sender each. It is declared before the
        // sender, so it is still there if the sender's destructor has to stop the thread.
        FakeSender fake;
        AlertSender sender(fake);
        const AlertSenderStart result = Start(sender, index);
        EXPECT_EQ(result, AlertSenderStart::Running);
        // The flag form of the result is 1 only for Running; the two failure tests below expect 0.
        EXPECT_EQ(StartedFlag(result), 1);
        EXPECT_TRUE(sender.Running());
        EXPECT_EQ(fake.name, name);
        EXPECT_TRUE(fake.groupsNull);
        EXPECT_FALSE(fake.clockVideo);
        // With the audio clocked, the runtime holds back each audio send and so sets the loop's
        // pace. Video is not clocked, as a second clock would slow the same loop.
        EXPECT_TRUE(fake.clockAudio);
        EXPECT_EQ(fake.metadata, ExpectedProductText());
        // The length leaves out the terminating zero.
        EXPECT_EQ(fake.metadataLength, static_cast<int>(std::strlen(kAlertSenderProductText)));
        EXPECT_EQ(fake.metadataTimecode, INT64_MAX);
        // A second start while running changes nothing.
        EXPECT_EQ(Start(sender, index), AlertSenderStart::Running);
        EXPECT_EQ(fake.creates, 1);

        sender.StopAlertSender();
        EXPECT_FALSE(sender.Running());
        EXPECT_EQ(fake.destroys.load(), 1);
        // Destroy has to be the last event: a send after it would use a handle that is already
        // gone.
        EXPECT_EQ(fake.events.back().kind, FakeSender::Event::Destroy);
        // A repeated stop must not destroy the handle a second time.
        sender.StopAlertSender();
        EXPECT_EQ(fake.destroys.load(), 1);
    }
}

TEST_F(AlertSenderStartTest, NoSenderFromTheRuntime) {
    fake_.createFails = true;
    AlertSender sender(fake_);
    const AlertSenderStart result = Start(sender);
    EXPECT_EQ(result, AlertSenderStart::NoSender);
    EXPECT_EQ(StartedFlag(result), 0);
    EXPECT_FALSE(sender.Running());
    // Without a handle nothing may be announced, started or later destroyed.
    EXPECT_EQ(fake_.metadataLength, -1);
    sender.StopAlertSender();
    EXPECT_EQ(fake_.destroys.load(), 0);
    EXPECT_TRUE(fake_.events.empty());
}

TEST_F(AlertSenderStartTest, ThreadThatCannotStartReleasesEverything) {
    bool failLaunch = true;
    // Takes the place of the default thread launch. The flag is captured by reference, so clearing
    // it below lets the same sender object start.
    AlertSender sender(fake_, [&](std::function<void()> body) {
        if (failLaunch)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    });
    const AlertSenderStart result = Start(sender);
    EXPECT_EQ(result, AlertSenderStart::ThreadFailed);
    EXPECT_EQ(StartedFlag(result), 0);
    EXPECT_FALSE(sender.Running());
    // The runtime's sender was created before the launch failed, so it has to be destroyed again
    // although nothing was ever sent.
    EXPECT_EQ(fake_.destroys.load(), 1);
    EXPECT_EQ(fake_.audioSends.load(), 0);

    // Nothing is left behind that would stop a later start.
    failLaunch = false;
    EXPECT_EQ(Start(sender), AlertSenderStart::Running);
    sender.StopAlertSender();
    // Counts the failed start too: each of the two starts created a sender, and each of those was
    // destroyed.
    EXPECT_EQ(fake_.creates, 2);
    EXPECT_EQ(fake_.destroys.load(), 2);
}

TEST_F(AlertSenderStartTest, ThreadFollowsStateAndToneUntilStopped) {
    fake_.pace = true;
    {
        // The inner block ends the sender's life before the last checks, so its destructor is what
        // stops the second thread.
        AlertSender sender(fake_);
        ASSERT_EQ(Start(sender), AlertSenderStart::Running);
        ASSERT_TRUE(WaitFor([&] { return fake_.audioSends.load() >= 5; }, 5s));
        EXPECT_EQ(fake_.toneSends.load(), 0);

        state_.store(Low);
        toneStep_.store(1);
        // 3 is the code of LowAudio as read back from the picture. The change has to reach a
        // thread that is already running.
        ASSERT_TRUE(WaitFor([&] { return fake_.lastVideoState.load() == 3; }, 5s));
        ASSERT_TRUE(WaitFor([&] { return fake_.toneSends.load() >= 1; }, 5s));
        sender.StopAlertSender();
        EXPECT_FALSE(sender.Running());
        ASSERT_EQ(fake_.destroys.load(), 1);
        EXPECT_EQ(fake_.events.back().kind, FakeSender::Event::Destroy);
        EXPECT_FALSE(fake_.wrongHandle);

        // A new start builds new frames and a new thread; the destructor stops it.
        const int sendsBefore = fake_.audioSends.load();
        // The counter goes on from the first run, so the wait below is for three sends more than
        // before. An absolute number could be met without the new thread doing anything.
        ASSERT_EQ(Start(sender), AlertSenderStart::Running);
        ASSERT_TRUE(WaitFor([&] { return fake_.audioSends.load() >= sendsBefore + 3; }, 5s));
    }
    EXPECT_EQ(fake_.destroys.load(), 2);
    EXPECT_EQ(fake_.events.back().kind, FakeSender::Event::Destroy);
}

} // namespace
} // namespace tessaly::meter
