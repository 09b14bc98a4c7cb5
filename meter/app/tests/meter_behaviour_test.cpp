// SPDX-License-Identifier: Apache-2.0
// The meter's behaviour on a Meter without a window, with the real runtime and test
// senders: the relay, the sound devices, the level tick, the alarm on dropouts and broken
// samples, the status clients, numbering and announcements, and the --source pick.

#include <QCoreApplication>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "common/bus_messages.h"
#include "meter/app/meter.h"
#include "meter/model/state_texts.h"
#include "meter/app/tests/meter_test_support.h"
#include "platform/bus/bus.h"

using namespace tessaly::meter;
using namespace tessaly::meter::testing;
using namespace std::chrono_literals;
using tessaly::AlertState;

namespace {

// Counts every emission of the signal, so a test can tell a meter that ended once from one that
// ended twice or not at all.
void CountFinished(Meter& meter, int& finished) {
    QObject::connect(&meter, &Meter::finishedRun, [&finished] { ++finished; });
}

TEST(Meter, FindsTheRelayBoardAndSwitchesBothChannelsOffAtTheEnd) {
    // The process id in the name keeps test processes running side by side from writing into one
    // log.
    std::string log = ::testing::TempDir() + "tessaly-relay-" + std::to_string(::getpid()) + ".log";
    // The whole log is compared at the end, so lines left by an earlier run must go first.
    std::remove(log.c_str());
    ::setenv("TESSALY_RELAY_SIM", log.c_str(), 1);
    {
        ScriptedBoxes boxes;
        Meter meter;
        meter.Start();
        EXPECT_TRUE(meter.State().relay.found);
    }
    ::unsetenv("TESSALY_RELAY_SIM");
    // Read only after the block above has destroyed the meter, since the switching off belongs to
    // its end.
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // An exact match also shows that starting the meter and finding the board recorded no other
    // switching.
    EXPECT_EQ(text.str(), "1 off\n2 off\n");
    std::remove(log.c_str());
}

TEST(Meter, StartUpGoesOnWithoutTheDefaultSoundDeviceAndAlarms) {
    // A private sound configuration whose default device does not exist, and no
    // silent stand-in.
    std::string home = ::testing::TempDir() + "tessaly-home-" + std::to_string(::getpid());
    std::filesystem::create_directories(home);
    // ALSA reads this file from the home directory, so HOME is pointed there before the meter is
    // made. Card 99 stands for hardware that isn't there.
    std::ofstream(home + "/.asoundrc") << "pcm.!default { type hw card 99 }\n";
    const char* oldHome = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes HOME.
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TESSALY_WAVE_SILENT", "0", 1);
    ScriptedBoxes boxes;
    {
        TestSource source("no monitor");
        Meter meter;
        SourceListView list(meter);
        EXPECT_TRUE(meter.Start());
        // Exactly one box: the failed device is reported once and start-up still returns true.
        ASSERT_EQ(boxes.asked.size(), 1u);
        EXPECT_EQ(boxes.asked[0].text, "Unable to open default wave mapper device");
        // As if "None" were chosen for Main; everything else as usual.
        EXPECT_EQ(meter.State().outputs.mainDevice, kDeviceNone);
        EXPECT_EQ(meter.State().thresholds.okHighDb, 12u);
        EXPECT_TRUE(meter.State().run.levelTickRunning);
        Choose(meter, list, source.Name());
        EXPECT_TRUE(WaitUntil([&] { return meter.State().alarm.code == AlertState::AudioOk; }));
        meter.Disconnect();
        // The exit below must find the meter disconnected; while connected, it would ask to
        // disconnect first instead of ending.
        ASSERT_TRUE(WaitUntil([&] { return !meter.State().capture.connected; }));
        // The one scripted answer accepts the exit question.
        boxes.answers = {MessageAnswer::Ok};
        int finished = 0;
        CountFinished(meter, finished);
        meter.ConfirmExit();
        EXPECT_EQ(finished, 1);
    }
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    ::setenv("HOME", savedHome.c_str(), 1);
    std::filesystem::remove_all(home);
}

// Notes the time of every level tick (the read-out is shown after each).
class TickTimes : public MeterView {
public:
    void ShowState(const MeterState&, unsigned parts) override {
        // ShowState also comes for other changes, so only calls with the Levels bit count as
        // ticks. The steady clock keeps a change of the system time out of the measurement.
        if (parts & unsigned(StatePart::Levels)) ticks.push_back(std::chrono::steady_clock::now());
    }
    std::vector<std::chrono::steady_clock::time_point> ticks;
};

TEST(Meter, LevelTickRunsEvery280Milliseconds) {
    ScriptedBoxes boxes;
    Meter meter;
    TickTimes times;
    meter.AddView(times);
    meter.Start();
    // 21 tick times enclose 20 whole periods. Averaging over them spreads the delay of a single
    // late tick.
    ASSERT_TRUE(WaitUntil([&] { return times.ticks.size() >= 21; }, 10s));
    // The view is declared after the meter and so destroyed before it; it has to leave the meter's
    // list while it still exists.
    meter.RemoveView(times);
    const double period =
        std::chrono::duration<double, std::milli>(times.ticks[20] - times.ticks[0]).count() / 20.0;
    // The tolerance is one percent. Over 20 periods the span must lie between 5544 and 5656 ms,
    // around the ideal 5600.
    EXPECT_NEAR(period, 280.0, 2.8) << "every alarm timing follows the tick";
}

TEST(Meter, AnAudioDropoutEndsWithoutAFalseOk) {
    ScriptedBoxes boxes;
    // Declared before the meter, so it is destroyed after it: the sender outlives the meter that
    // receives from it.
    SwitchableSource source("dropout");
    Meter meter;
    SourceListView list(meter);
    meter.Start();
    Choose(meter, list, source.Name());
    ASSERT_TRUE(WaitUntil([&] { return meter.State().alarm.code == AlertState::AudioOk; }));
    EXPECT_EQ(ReadoutText(meter.State().levels.peakDbu), "-2.0 dBu");

    // The frames stop: from the eighth tick on, the held peaks are cleared.
    source.mode = SwitchableSource::None;
    // Eight ticks of 280 ms take 2240 ms, so the limit of 4 seconds leaves room for the clearing
    // to show.
    EXPECT_TRUE(
        WaitUntil([&] { return ReadoutText(meter.State().levels.peakDbu) == "-INF dBu"; }, 4s));
    // The condition is never true, so this waits the full 2 seconds; its result has no meaning and
    // is not checked.
    WaitUntil([] { return false; }, 2s); // the alert level falls well below the zones

    // They come back silent: never OK AUDIO, but NO AUDIO once the countdowns run out.
    source.mode = SwitchableSource::Silence;
    bool sawOk = false;
    const bool noAudio = WaitUntil([&] {
        const AlertState state = meter.State().alarm.code;
        // Once set, the flag stays set, so an OK seen at any poll on the way to NO AUDIO fails the
        // test even if it is gone again by the end.
        sawOk = sawOk || state == AlertState::AudioOk;
        return state == AlertState::MissingAudioBright;
    });
    EXPECT_FALSE(sawOk);
    EXPECT_TRUE(noAudio);
    meter.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !meter.State().capture.connected; }));
}

TEST(Meter, AnInfiniteSampleDoesNotSwitchTheSilenceAlarmOff) {
    ScriptedBoxes boxes;
    SwitchableSource source("broken samples");
    // Set before the meter connects, so the first frames it receives already carry the broken
    // sample.
    source.mode = SwitchableSource::Broken;
    Meter meter;
    SourceListView list(meter);
    meter.Start();
    Choose(meter, list, source.Name());
    // The broken sample is no level: the tone around it decides.
    ASSERT_TRUE(WaitUntil([&] { return meter.State().alarm.code == AlertState::AudioOk; }));
    // The same reading as for the clean tone in the dropout test: the infinity neither raises the
    // peak nor blanks it.
    EXPECT_EQ(ReadoutText(meter.State().levels.peakDbu), "-2.0 dBu");
    source.mode = SwitchableSource::Silence;
    // An infinity left behind in the held level would outlast the tone and keep this alarm from
    // coming.
    EXPECT_TRUE(
        WaitUntil([&] { return meter.State().alarm.code == AlertState::MissingAudioBright; }));
    meter.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !meter.State().capture.connected; }));
}

TEST(Meter, StatusClientsFollowTheAlertState) {
    ScriptedBoxes boxes;
    TestSource source("served");
    Meter meter;
    SourceListView list(meter);
    meter.Start();
    ASSERT_TRUE(meter.State().clients.listening);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is taken from the meter's state rather than fixed, since it differs with the
    // meter's number.
    addr.sin_port = htons(uint16_t(meter.State().clients.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string got;
    // TCP may deliver a message in pieces, so the bytes are gathered until enough have come. The
    // read doesn't block, which lets the waiting loop go on turning between attempts.
    auto receive = [&](size_t bytes) {
        return WaitUntil([&] {
            char buf[256];
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, size_t(n));
            return got.size() >= bytes;
        });
    };
    // 7 bytes of greeting and 12 of state, with the line ends counted: a new client is told the
    // current state without asking.
    ASSERT_TRUE(receive(19));
    EXPECT_EQ(got, "ACK\r\n\r\nAM 00x00\r\n\r\n");
    EXPECT_EQ(meter.State().clients.colour, 1);
    // Emptied so that the next 12 bytes can only be the message for the change.
    got.clear();
    Choose(meter, list, source.Name());
    ASSERT_TRUE(receive(12));
    EXPECT_EQ(got, "AM 04x00\r\n\r\n");
    ::close(fd);
    // The indicator is one above the state in both checks: 1 at state 0 and 5 at state 4.
    EXPECT_TRUE(WaitUntil([&] { return meter.State().clients.colour == 5; }));
    meter.Disconnect();
    EXPECT_TRUE(WaitUntil([&] { return !meter.State().capture.connected; }));
}

// The display's side of the bus: the state answers (w 3) in the order they came.
class Display {
public:
    Display() : bus_(tessaly::bus::BusEndpoint::Open()) {}
    // Opening the bus can fail and leave a null endpoint. Ask and Collect use it unchecked, so
    // tests assert this first.
    bool Open() const { return bus_ != nullptr; }
    // The middle number tells questions from answers under the same message name: 2 asks, 3
    // answers.
    void Ask() { bus_->Post(tessaly::kStatusMessageName, 2, 0); }
    void Collect() {
        // Empties the queue without waiting, so it can be called from a polling loop; messages
        // that are not state answers are dropped.
        while (auto m = bus_->Receive())
            if (m->name == tessaly::kStatusMessageName && m->w == 3) announced.push_back(m->l);
    }
    std::vector<int64_t> announced;

private:
    std::unique_ptr<tessaly::bus::BusEndpoint> bus_;
};

// Sets nothing but the census id; meters that live side by side in a test are each given a
// different one.
MeterOptions Census(uint32_t id) {
    MeterOptions options;
    options.censusId = id;
    return options;
}

TEST(Meter, MetersNumberThemselvesAndAnswerStateRequests) {
    ScriptedBoxes boxes;
    Meter first(Census(1001));
    first.Start();
    // The first meter has its number before the second starts, which makes it certain which of
    // them becomes number 1.
    Number(first);
    EXPECT_EQ(TitleText(first.State()), "KORVEX NDI® Velmora Meter No 1   (on port 9769)");
    EXPECT_EQ(first.State().run.settingsFile, "last.kvx");

    Meter second(Census(1002));
    second.Start();
    Number(second);
    // The port goes down as the number goes up: 9769 for number 1, 9768 for number 2. The settings
    // file below carries the number only from the second meter on.
    EXPECT_EQ(TitleText(second.State()), "KORVEX NDI® Velmora Meter No 2   (on port 9768)");
    EXPECT_EQ(second.State().run.settingsFile, "last2.kvx");
    EXPECT_EQ(second.State().identText, "KORVEX NDI® Velmora Meter No 2");

    // A display's state request: both meters announce themselves.
    Display display;
    ASSERT_TRUE(display.Open());
    display.Ask();
    ASSERT_TRUE(WaitUntil([&] {
        display.Collect();
        return display.announced.size() >= 2;
    }));
    // The two meters may answer in either order, so the values are sorted before they are
    // compared.
    std::sort(display.announced.begin(), display.announced.end());
    EXPECT_EQ(display.announced, (std::vector<int64_t>{0, 16})); // instances 0 and 1, NoSource

    // State changes are announced as instance x 16 + state: both watch a tone.
    TestSource source("announced");
    SourceListView firstList(first), secondList(second);
    Choose(first, firstList, source.Name());
    Choose(second, secondList, source.Name());
    // Looks for a value anywhere in the list, because a meter may announce other states on its way
    // to OK.
    auto heard = [&](int64_t value) {
        return std::find(display.announced.begin(), display.announced.end(), value) !=
               display.announced.end();
    };
    display.announced.clear();
    // AudioOk is 4, so instance 0 announces 4 and instance 1 announces 1 x 16 + 4 = 20.
    EXPECT_TRUE(WaitUntil([&] {
        display.Collect();
        return heard(4) && heard(20);
    }));
    first.Disconnect();
    second.Disconnect();
    ASSERT_TRUE(WaitUntil(
        [&] { return !first.State().capture.connected && !second.State().capture.connected; }));
}

TEST(Meter, AnnouncesItsStateOnceNumberedAndNoSourceAtExit) {
    ScriptedBoxes boxes;
    // On the bus before the meter starts, so that the announcement made without a request can't be
    // missed.
    Display display;
    ASSERT_TRUE(display.Open());
    TestSource source("announcing");
    Meter meter(Census(5001));
    SourceListView list(meter);
    meter.Start();
    Number(meter);
    // Unasked, so a display that follows number 1 learns of a (re)start.
    ASSERT_TRUE(WaitUntil([&] {
        display.Collect();
        return !display.announced.empty();
    }));
    EXPECT_EQ(display.announced.front(), 0);

    // Ending on a signal while the source is OK: the last word is that nothing is watched.
    Choose(meter, list, source.Name());
    ASSERT_TRUE(WaitUntil([&] { return meter.State().alarm.code == AlertState::AudioOk; }));
    // Takes in what is still queued before the list is cleared, so an OK sent before the shutdown
    // isn't mistaken for one sent after it.
    display.Collect();
    display.announced.clear();
    meter.Shutdown();
    ASSERT_TRUE(WaitUntil([&] {
        display.Collect();
        return !display.announced.empty() && display.announced.back() == 0;
    }));
    // Gives a late announcement time to arrive; a state sent after the 0 would then be the last
    // entry and fail the check.
    WaitUntil([] { return false; }, 300ms);
    display.Collect();
    EXPECT_EQ(display.announced.back(), 0) << "no display keeps OK for a meter gone";
}

TEST(Meter, NinthMeterEndsItself) {
    ScriptedBoxes boxes;
    std::vector<std::unique_ptr<Meter>> meters;
    // The vector keeps all eight alive, so their numbers stay taken when the ninth looks for one.
    // Each is numbered before the next starts.
    for (int i = 0; i < 8; ++i) {
        meters.push_back(std::make_unique<Meter>(Census(uint32_t(2000 + i))));
        meters.back()->Start();
        Number(*meters.back());
    }
    Meter ninth(Census(2100));
    int finished = 0;
    CountFinished(ninth, finished);
    ninth.Start();
    Number(ninth);
    // The meter ends itself through the same signal as a confirmed exit, but with a status of its
    // own that tells the caller why.
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(ninth.State().run.exitStatus, kNoMeterNumberStatus);
    EXPECT_TRUE(boxes.asked.empty()); // no box: one line on standard error
}

TEST(Meter, SourceFromTheCommandLineIsPickedWhenListed) {
    ScriptedBoxes boxes;
    TestSource source("Camera Seven");
    MeterOptions options;
    // The text is only part of the name and in another case, and it must still pick the source.
    options.sourceText = "camera sev";
    Meter meter(options);
    meter.Start();
    EXPECT_TRUE(WaitUntil([&] { return meter.State().capture.connected; }, 10s));
    meter.Disconnect();
    EXPECT_TRUE(WaitUntil([&] { return !meter.State().capture.connected; }));
}

TEST(Meter, SourceFromTheCommandLineThatMatchesNothingIsReportedAndAwaited) {
    ScriptedBoxes boxes;
    MeterOptions options;
    options.sourceText = "Camera Nine";
    // Shortened so that the report of a source not found comes soon.
    options.sourceWaitMs = 100;
    Meter meter(options);
    meter.Start();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return SourceStatusText(meter.State().source) ==
                   "Waiting for a source matching 'Camera Nine'";
        },
        5s));
    // The sender appears only after the report, so this shows that the meter goes on looking. The
    // capitals show again that case doesn't matter.
    TestSource source("CAMERA NINE");
    EXPECT_TRUE(WaitUntil([&] { return meter.State().capture.connected; }, 10s));
    meter.Disconnect();
    EXPECT_TRUE(WaitUntil([&] { return !meter.State().capture.connected; }));
}

} // namespace
