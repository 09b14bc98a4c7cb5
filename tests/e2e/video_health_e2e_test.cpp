// A real meter watching a real test source whose picture freezes, goes black and stops
// while its sound runs on: each condition is recorded once, set and cleared at the
// configured times, posted to the webhook, and the audio alarm never moves.

#include <QCoreApplication>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "meter/monitoring/tests/exposition_parser.h"
#include "meter/monitoring/tests/hook_receiver.h"
#include "tests/support/child_process.h"
#include "tests/support/meter_home.h"
#include "tests/support/test_source.h"
#include "tests/support/text.h"

using namespace std::chrono_literals;
using tessaly::test::ChildProcess;
using tessaly::test::Get;
using tessaly::test::Lines;
using tessaly::test::ReadText;
using tessaly::test::TestSource;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The text of a JSON string member, or "".
std::string Member(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = json.find(key);
    if (at == std::string::npos) return {};
    size_t from = at + key.size();
    if (json[from] == '"') {
        ++from;
        return json.substr(from, json.find('"', from) - from);
    }
    return json.substr(from, json.find_first_of(",}", from) - from);
}

struct MeterHome : tessaly::test::MeterHome {
    MeterHome() : tessaly::test::MeterHome("video") {}
};

constexpr int64_t kTickMs = 280;
constexpr int64_t kFrameMs = 40; // 25 frames a second

struct Logged {
    std::string kind, state;
    int64_t timeMs = 0, lastedMs = 0;
};

// ISO 8601 UTC with milliseconds to milliseconds of the day (the run stays within one).
int64_t DayMs(const std::string& iso) {
    if (iso.size() < 23) return -1;
    return ((std::stoll(iso.substr(11, 2)) * 60 + std::stoll(iso.substr(14, 2))) * 60 +
            std::stoll(iso.substr(17, 2))) *
               1000 +
           std::stoll(iso.substr(20, 3));
}

// Counts of frames the meter has received, from its metrics.
struct Received {
    double audio = -1, video = -1;
};
Received ReadReceived() {
    const auto m = tessaly::meter::net::test::ParseExposition(Get(9770, "/metrics"));
    if (!m.error.empty()) return {};
    return {m.Value("tessaly_audio_frames_received_total", {{"meter", "1"}}),
            m.Value("tessaly_video_frames_received_total", {{"meter", "1"}})};
}

void PumpFor(std::chrono::milliseconds span) {
    for (const auto until = Clock::now() + span; Clock::now() < until;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// A meter that falls behind (here: stopped for a while, as a loaded machine does to it)
// must catch up. Its sound output runs at the device's pace; when the capture waited
// for it, the meter stayed behind for good, judged old sound and, once its backlog was
// longer than the receiver keeps pictures, got no picture at all.
TEST(VideoHealthEndToEnd, AMeterThatFellBehindCatchesUpAndKeepsGettingPictures) {
    MeterHome home;
    TestSource source("Video Cam", {"--video", "320x180", "--script", "tone:-10:120"});
    ChildProcess meter(TESSALY_METER, {"--headless", "--source", "video cam"});
    ASSERT_TRUE(meter.WaitForOutput("tessaly: HTTP status on 127.0.0.1:9770", 15s))
        << meter.Output();
    ASSERT_TRUE(meter.WaitForOutput("from=no_source to=ok", 20s)) << meter.Output();
    PumpFor(1s);
    for (int round = 0; round < 2; ++round) {
        meter.Signal(SIGSTOP);
        PumpFor(1200ms); // the sender goes on: its frames wait in the meter's socket
        meter.Signal(SIGCONT);
        PumpFor(1s);
    }
    const Received before = ReadReceived();
    PumpFor(4s);
    const Received after = ReadReceived();
    ASSERT_GE(before.video, 0) << meter.Output();
    // 100 of each were sent in these 4 s; a loaded machine may lose some pictures, but
    // they keep coming.
    EXPECT_GE(after.video - before.video, 40) << meter.Output();
    EXPECT_GE(after.audio - before.audio, 80) << meter.Output();
    EXPECT_EQ(meter.Output().find("Video stopped"), std::string::npos) << meter.Output();
}

TEST(VideoHealthEndToEnd, StillBlackAndNoPicturesEachRaiseTheirEventOnceOnTime) {
    MeterHome home;
    tessaly::meter::net::test::HookReceiver receiver(200);
    home.Conf("webhook = " + receiver.Url() +
              "\n[meter 1]\nfreeze_after = 2\nblack_after = 2\nvideo_after = 2\n");
    // Each picture segment lasts 4 s: set 2 s in, cleared at its end; the sound is the
    // same tone throughout, so the audio alarm must stay OK.
    TestSource source("Video Cam",
                      {"--video", "320x180", "--script",
                       "tone:-10:8,still:4,tone:-10:3,black:4,tone:-10:3,novideo:4,tone:-10:60",
                       "--print-segments"});
    // A relay board, to show that the picture moves no relay by default.
    const fs::path relayLog = home.RelayLog();
    ::setenv("TESSALY_RELAY_SIM", relayLog.c_str(), 1);
    ChildProcess meter(TESSALY_METER, {"--headless", "--source", "video cam"});
    ::unsetenv("TESSALY_RELAY_SIM");
    ASSERT_TRUE(meter.WaitForOutput("tessaly: HTTP status on 127.0.0.1:9770", 15s))
        << meter.Output();
    ASSERT_TRUE(meter.WaitForOutput("from=no_source to=ok", 20s)) << meter.Output();
    // Until the last condition has cleared (pictures are back), then long enough for the
    // frame rate's window (a second, closed at a tick) to lie wholly after their return,
    // three ticks to spare.
    auto stoppedCleared = [&] {
        for (const std::string& line : Lines(meter.Output()))
            if (line.find("Video stopped: ") != std::string::npos &&
                line.find("state=clear") != std::string::npos)
                return true;
        return false;
    };
    const auto deadline = Clock::now() + 45s;
    while (Clock::now() < deadline && !stoppedCleared())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(stoppedCleared()) << meter.Output();
    PumpFor(3500ms);

    const std::string status = Get(9770, "/status");
    for (const char* part : {"\"present\":true", "\"width\":", "\"format\":\"UYVY\"",
                             "\"frozen\":{\"active\":false,\"since\":null}"})
        EXPECT_NE(status.find(part), std::string::npos) << part << "\n" << status;
    const auto metrics = tessaly::meter::net::test::ParseExposition(Get(9770, "/metrics"));
    EXPECT_EQ(metrics.error, "");
    for (const char* c : {"frozen", "black", "stopped"})
        EXPECT_EQ(metrics.Value("tessaly_video_condition", {{"meter", "1"}, {"condition", c}}), 0)
            << c;
    EXPECT_GT(metrics.Value("tessaly_video_frame_rate", {{"meter", "1"}}), 15);

    for (const auto until = Clock::now() + 10s;
         Clock::now() < until && receiver.received.size() < 7;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const std::vector<std::string> switched = Lines(ReadText(relayLog));
    meter.Signal(SIGTERM);
    ASSERT_EQ(meter.Wait(5s), 0) << meter.Output();

    std::vector<Logged> video;
    std::vector<std::string> alarm;
    for (const std::string& line : Lines(ReadText(home.EventLog()))) {
        const std::string kind = Member(line, "kind");
        if (kind == "alert_state_changed") alarm.push_back(Member(line, "to"));
        if (kind.rfind("video_", 0) != 0) continue;
        const std::string lasted = Member(line, "lasted_ms");
        video.push_back({kind, Member(line, "state"), DayMs(Member(line, "time")),
                         lasted.empty() ? 0 : std::stoll(lasted)});
    }
    EXPECT_EQ(alarm, (std::vector<std::string>{"ok"})) << ReadText(home.EventLog());
    ASSERT_EQ(video.size(), 6u) << ReadText(home.EventLog());
    const char* kinds[] = {"video_frozen", "video_black", "video_stopped"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(video[i].kind, kinds[i / 2]) << i;
        EXPECT_EQ(video[i].state, i % 2 ? "clear" : "set") << i;
    }
    // Against the source's own record of when each segment began (a loaded machine may
    // hold the sender back, which moves its whole schedule): each condition sets 2 s into
    // its segment and clears when the next begins, within a tick (and a frame: the still
    // run starts at the last picture that differed in the thumbnail, which samples every
    // fourth pixel while the tool's box moves two a frame; the stop at the last picture),
    // and a tick more of slack late for a loaded machine's delays, as the alarm's test.
    std::vector<int64_t> segmentMs;
    for (const std::string& line : Lines(source.Output()))
        if (line.rfind("segment: ", 0) == 0)
            segmentMs.push_back(DayMs(line.substr(line.rfind(' ') + 1)));
    ASSERT_GE(segmentMs.size(), 7u) << source.Output();
    for (size_t c = 0; c < 3; ++c) {
        const int64_t begins = segmentMs[1 + 2 * c], ends = segmentMs[2 + 2 * c];
        const Logged& set = video[2 * c];
        const Logged& clear = video[2 * c + 1];
        EXPECT_GE(set.timeMs, begins + 2000 - kTickMs) << set.kind;
        EXPECT_LE(set.timeMs, begins + 2000 + 2 * kTickMs + kFrameMs) << set.kind;
        EXPECT_GE(clear.timeMs, ends) << clear.kind;
        EXPECT_LE(clear.timeMs, ends + 2 * kTickMs + kFrameMs) << clear.kind;
        EXPECT_NEAR(double(clear.lastedMs), double(clear.timeMs - set.timeMs), 5) << clear.kind;
    }

    // One POST for each, in the log's order, after the alarm's own.
    std::vector<std::string> posted;
    for (const auto& r : receiver.received) {
        const std::string kind = Member(r.body, "kind");
        posted.push_back(kind == "alert_state_changed" ? Member(r.body, "to")
                                                       : kind + " " + Member(r.body, "state"));
    }
    EXPECT_EQ(posted, (std::vector<std::string>{"ok", "video_frozen set", "video_frozen clear",
                                                "video_black set", "video_black clear",
                                                "video_stopped set", "video_stopped clear"}));
    // The headless journal has them too, and only the audio alarm's OK moved a relay.
    EXPECT_NE(meter.Output().find("Video black: "), std::string::npos) << meter.Output();
    EXPECT_EQ(switched, std::vector<std::string>{"2 on"});
}

// video_relay = b: the OK contact (relay B, channel 2) opens while the picture is black and
// closes again after, while the audio alarm stays OK throughout and says so on its own
// channels as before.
TEST(VideoHealthEndToEnd, TheChosenRelayIsHeldWhileThePictureIsBlack) {
    MeterHome home;
    const fs::path relayLog = home.RelayLog();
    ::setenv("TESSALY_RELAY_SIM", relayLog.c_str(), 1);
    home.Conf("[meter 1]\nblack_after = 2\nvideo_relay = b\n");
    TestSource source("Video Cam",
                      {"--video", "320x180", "--script", "tone:-10:6,black:5,tone:-10:60"});
    ChildProcess meter(TESSALY_METER, {"--headless", "--source", "video cam"});
    ::unsetenv("TESSALY_RELAY_SIM");
    ASSERT_TRUE(meter.WaitForOutput("from=no_source to=ok", 20s)) << meter.Output();
    const auto deadline = Clock::now() + 30s;
    auto blackCleared = [&] {
        for (const std::string& line : Lines(meter.Output()))
            if (line.find("Video black: ") != std::string::npos &&
                line.find("state=clear") != std::string::npos)
                return true;
        return false;
    };
    while (Clock::now() < deadline && !blackCleared())
        PumpFor(100ms);
    ASSERT_TRUE(blackCleared()) << meter.Output();
    PumpFor(1s);
    const std::vector<std::string> switched = Lines(ReadText(relayLog));
    meter.Signal(SIGTERM);
    ASSERT_EQ(meter.Wait(5s), 0) << meter.Output();
    // OK closes B; the black picture opens it and its end closes it again.
    EXPECT_EQ(switched, (std::vector<std::string>{"2 on", "2 off", "2 on"}));
    std::vector<std::string> alarm;
    for (const std::string& line : Lines(ReadText(home.EventLog()))) {
        const std::string kind = Member(line, "kind");
        if (kind == "alert_state_changed") alarm.push_back(Member(line, "to"));
    }
    EXPECT_EQ(alarm, (std::vector<std::string>{"ok"})) << ReadText(home.EventLog());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
