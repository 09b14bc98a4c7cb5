// SPDX-License-Identifier: Apache-2.0
// The fan-out: one alarm change reaches the views, the relay, the bus and the tone in
// the machine's order, and the picture and loudness holds layer over the alarm's relay.

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "meter/outputs/alert_tone.h"
#include "meter/app/alarm_fan_out.h"

using namespace tessaly::meter;
using tessaly::AlertState;
using Kind = AlarmEffect::Kind;

namespace {

class NoHost : public StatusServerHost {
public:
    int CurrentAlertState() override { return 0; }
    int InstanceIndex() override { return 0; }
    void SetClientIndicator(int) override {}
    void WatchSocket(int, int, bool) override {}
};

// Writes what reaches the views into the shared log.
class LoggingView : public MeterView {
public:
    explicit LoggingView(std::string& log) : log_(log) {}
    void ShowStatePicture(AlertState s, const QImage&) override {
        log_ += "P" + std::to_string(int(s));
    }
    void ClearLevelActivity() override { log_ += "C"; }

private:
    std::string& log_;
};

struct FanOutFixture {
    FanOutFixture() {
        views.Add(view);
        fanOut.SetRelay({true, 1, 2});
    }
    std::string log;
    RelayBoard relay;
    NoHost host;
    StatusServer server{host};
    PeakMeter peaks;
    std::atomic<int> toneStep{0};
    MeterViews views;
    LoggingView view{log};
    StatusPictures pictures;
    AlarmFanOut fanOut{{relay, server, peaks, toneStep, views, pictures,
                        [this](AlertState s) { log += "B" + std::to_string(int(s)); },
                        [this](int channel, bool on) {
                            log += "R" + std::to_string(channel) + (on ? "+" : "-");
                        }}};
};

TEST(AlarmFanOut, AppliesAChangeInItsOrderAndAnnouncesTheStoredState) {
    FanOutFixture f;
    AlarmChange change;
    change.from = AlertState::AudioOk;
    change.to = AlertState::MissingAudioBright;
    change.effects = {{Kind::Picture, AlertState::MissingAudioBright},
                      {Kind::Announce, AlertState::MissingAudioBright},
                      {Kind::Relay, AlertState::NoSource, 2, false},
                      {Kind::Relay, AlertState::NoSource, 1, true},
                      {Kind::Tone},
                      {Kind::ClearPeaks}};
    f.fanOut.Apply(change);
    EXPECT_EQ(f.log, "P2B2R2-R1+C");
    EXPECT_EQ(f.toneStep.load(), kToneBurstStart);
    EXPECT_EQ(f.fanOut.ShownPicture(), AlertState::MissingAudioBright);
}

TEST(AlarmFanOut, SwitchesNothingWithoutABoard) {
    FanOutFixture f;
    f.fanOut.SetRelay({false, 1, 2});
    AlarmChange change;
    change.effects = {{Kind::Relay, AlertState::NoSource, 1, true}};
    f.fanOut.Apply(change);
    f.fanOut.FollowPicture('a', true);
    EXPECT_EQ(f.log, "");
}

TEST(AlarmFanOut, HoldsLayerOverTheAlarmsRelay) {
    FanOutFixture f;
    auto relay = [&](int channel, bool on) {
        AlarmChange change;
        change.effects = {{Kind::Relay, AlertState::NoSource, channel, on}};
        f.fanOut.Apply(change);
    };
    // The alarm closes B (OK); a picture condition holds it open, and the alarm's
    // wishes for B wait until the condition ends.
    relay(2, true);
    f.fanOut.FollowPicture('b', true);
    EXPECT_EQ(f.log, "R2+R2-");
    relay(2, false);
    relay(2, true);
    EXPECT_EQ(f.log, "R2+R2-");
    f.fanOut.FollowPicture('b', false);
    EXPECT_EQ(f.log, "R2+R2-R2+");

    // A loudness alarm holds A on while the alarm wants it off; its end gives A back,
    // and so does a rule that no longer names A.
    f.log.clear();
    f.fanOut.SetLoudnessRelay(tessaly::meter::loudness::LoudnessRelay::A);
    f.fanOut.FollowLoudness(true);
    EXPECT_EQ(f.log, "R1+");
    relay(1, false);
    EXPECT_EQ(f.log, "R1+R1+");
    f.fanOut.FollowLoudness(false);
    EXPECT_EQ(f.log, "R1+R1+R1-");
    f.log.clear();
    f.fanOut.FollowLoudness(true);
    f.fanOut.SetLoudnessRelay(tessaly::meter::loudness::LoudnessRelay::None);
    EXPECT_EQ(f.log, "R1+R1-R2+");
}

} // namespace

namespace {

TEST(MeterViews, TellsEachViewInTheOrderAddedAndHoldsFour) {
    std::string log;
    std::vector<std::unique_ptr<LoggingView>> views;
    MeterViews list;
    for (int i = 0; i < 5; ++i)
        views.push_back(std::make_unique<LoggingView>(log));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(list.Add(*views[size_t(i)]));
    EXPECT_FALSE(list.Add(*views[4])) << "all slots taken";
    list.ClearLevelActivity();
    EXPECT_EQ(log, "CCCC");
    list.Remove(*views[1]);
    EXPECT_TRUE(list.Add(*views[4]));
    log.clear();
    list.ShowStatePicture(AlertState::AudioOk, QImage());
    EXPECT_EQ(log, "P4P4P4P4");
    list.Remove(*views[0]);
    log.clear();
    list.ClearLevelActivity();
    EXPECT_EQ(log, "CCC");
}

} // namespace
