// SPDX-License-Identifier: Apache-2.0
// The alert machine's answer to a tick: what it left and entered, the channel that raised
// it, and the effects in order, applied by one fan-out.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "meter/model/alarm_change.h"
#include "meter/model/alert_machine.h"

using namespace tessaly::meter;
using tessaly::AlertState;
using Kind = AlarmEffect::Kind;

namespace {

// Checks the record a tick returns and, separately, the fan-out that carries such a record out.
// The machines here are built without an effects receiver, so their changes are read straight from
// the result. The last test needs no machine: it hands a handmade change to a recorder.
TEST(AlarmChange, TickReturnsWhatChangedWithoutApplyingIt) {
    AlertMachine m;
    m.m_relayFound = 1;
    const AlarmChange& high = m.Tick(1, true, 13.0f);
    EXPECT_EQ(high.from, AlertState::NoSource);
    EXPECT_EQ(high.to, AlertState::HighAudio);
    // This overload gets one level and no channel list, so no channel can be named.
    EXPECT_EQ(high.channel, 0);
    // Leaving NoSource switches only relay channel 2 off; channel 1 is not touched. The NoSource
    // inside the relay entry is just a filler before the channel and the switch position.
    EXPECT_EQ(high.effects, (std::vector<AlarmEffect>{{Kind::Picture, AlertState::HighAudio},
                                                      {Kind::Relay, AlertState::NoSource, 2, false},
                                                      {Kind::Announce, AlertState::HighAudio}}));
    // A tick that changes nothing says so.
    const AlarmChange& same = m.Tick(1, true, 13.0f);
    EXPECT_EQ(same.from, AlertState::HighAudio);
    EXPECT_EQ(same.to, AlertState::HighAudio);
    EXPECT_TRUE(same.effects.empty());
    // Without a relay board no switch is asked for.
    AlertMachine noRelay;
    // The picture and the announcement remain.
    EXPECT_EQ(noRelay.Tick(1, true, 13.0f).effects.size(), 2u);
}

TEST(AlarmChange, NamesTheChannelThatRaisedItAndTheToneOfTheFlash) {
    AlertMachine m;
    AlertRules rules;
    rules.mode = ChannelMode::Each;
    m.SetRules(rules);
    PeakReading reading;
    // The reading's own alert level stays at 0, inside the OK zone, so HighAudio can only come
    // from the second channel's 13.
    reading.channels = {ChannelLevel{1, true, 0.5f, -2.0f, -2.0f},
                        ChannelLevel{2, true, 2.0f, 13.0f, 13.0f}};
    const AlarmChange& high = m.Tick(1, true, reading);
    EXPECT_EQ(high.to, AlertState::HighAudio);
    EXPECT_EQ(high.channel, 2);

    // Silence long enough for NO AUDIO: the bright phase carries the tone, last.
    AlertMachine quiet;
    // A level of 0 first takes the machine out of NoSource to OK.
    quiet.Tick(1, true, 0.0f);
    AlarmChange bright;
    // The cap of 20 ends the loop if the state never comes.
    for (int i = 0; i < 20 && bright.to != AlertState::MissingAudioBright; ++i)
        bright = quiet.Tick(1, true, -50.0f);
    ASSERT_EQ(bright.to, AlertState::MissingAudioBright);
    // front() and back() need at least one effect, hence the assert.
    ASSERT_FALSE(bright.effects.empty());
    EXPECT_EQ(bright.effects.front().kind, Kind::Picture);
    EXPECT_EQ(bright.effects.back().kind, Kind::Tone);
}

// Writes a short mark per call into one string, so a single comparison covers both the calls and
// their order.
class Recorder : public AlertEffects {
public:
    void ShowStatePicture(AlertState s) override { log += "P" + std::to_string(int(s)); }
    void SwitchRelay(int channel, bool on) override {
        log += "R" + std::to_string(channel) + (on ? "+" : "-");
    }
    void BroadcastAlertState() override { log += "B"; }
    void StartToneBurst() override { log += "T"; }
    void ClearHeldPeaks() override { log += "C"; }
    std::string log;
};

TEST(AlarmChange, FanOutAppliesEveryEffectInItsOrder) {
    AlarmChange change;
    // The announcement stands before the relays here, unlike in the first test, so a fan-out with
    // a fixed order by kind would fail.
    change.effects = {{Kind::Picture, AlertState::MissingAudioBright},
                      {Kind::Announce, AlertState::MissingAudioBright},
                      {Kind::Relay, AlertState::NoSource, 2, false},
                      {Kind::Relay, AlertState::NoSource, 1, true},
                      {Kind::Tone},
                      {Kind::ClearPeaks}};
    Recorder r;
    ApplyAlarmChange(change, r);
    EXPECT_EQ(r.log, "P2BR2-R1+TC");
}

} // namespace
