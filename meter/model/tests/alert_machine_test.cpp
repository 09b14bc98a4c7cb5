// SPDX-License-Identifier: Apache-2.0
// The alert machine driven tick by tick, with its effects recorded in order.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "meter/model/alert_machine.h"
#include "meter/model/threshold_validation.h"

using namespace tessaly::meter;
using tessaly::AlertState;

namespace {

class Recorder : public AlertEffects {
public:
    void ShowStatePicture(AlertState s) override {
        log.push_back("picture " + std::to_string(int(s)));
    }
    void SwitchRelay(int channel, bool on) override {
        log.push_back("relay " + std::to_string(channel) + (on ? " on" : " off"));
    }
    void BroadcastAlertState() override {
        log.push_back("broadcast " + std::to_string(int(machine->m_alertState.load())));
    }
    void StartToneBurst() override { log.push_back("tone"); }
    void ClearHeldPeaks() override { log.push_back("clear peaks"); }
    std::vector<std::string> Take() { return std::exchange(log, {}); }
    std::vector<std::string> log;
    AlertMachine* machine = nullptr;
};

struct Fixture {
    Fixture(bool relay = true) : machine(rec) {
        rec.machine = &machine;
        machine.m_relayFound = relay ? 1 : 0;
    }
    // One tick with audio frames at alert level x.
    std::vector<std::string> Level(float x) {
        machine.Tick(1, true, x);
        return rec.Take();
    }
    std::vector<std::string> NoFrames(bool receiving = true) {
        machine.Tick(0, receiving, -100.0f);
        return rec.Take();
    }
    Recorder rec;
    AlertMachine machine;
};

using Log = std::vector<std::string>;

TEST(AlertMachine, RelayActionsOnEachTransition) {
    Fixture f;
    // NoSource -> High: channel B off, channel A untouched (left NoSource).
    EXPECT_EQ(f.Level(13), (Log{"picture 5", "relay 2 off", "broadcast 5"}));
    EXPECT_EQ(f.Level(13), Log{}); // already High
    // High -> OK: B on, A stays on.
    EXPECT_EQ(f.Level(0), (Log{"picture 4", "relay 2 on", "broadcast 4"}));
    // OK -> High: B off, A on.
    EXPECT_EQ(f.Level(12.5f), (Log{"picture 5", "relay 2 off", "relay 1 on", "broadcast 5"}));
    f.Level(0);
    // Low zone: LowAudio on the sixth low-zone tick.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(f.Level(-20), Log{}) << i;
    EXPECT_EQ(f.Level(-20), (Log{"picture 3", "relay 2 off", "broadcast 3"}));
    // Silence zone: NO AUDIO once both countdowns reach 0 (timeout 1 s = 3 ticks).
    EXPECT_EQ(f.Level(-40), Log{});
    EXPECT_EQ(f.Level(-40), Log{});
    EXPECT_EQ(f.Level(-40), (Log{"picture 2", "broadcast 2", "relay 2 off", "relay 1 on", "tone"}));
    EXPECT_EQ(f.Level(-40), (Log{"picture 1", "broadcast 1", "relay 2 off", "relay 1 off"}));
    EXPECT_EQ(f.Level(-40), (Log{"picture 2", "broadcast 2", "relay 2 off", "relay 1 on", "tone"}));
    // Bright -> OK: B on, A off.
    EXPECT_EQ(f.Level(0), (Log{"picture 4", "relay 2 on", "relay 1 off", "broadcast 4"}));
}

TEST(AlertMachine, ZonesAreStrictAtEachThreshold) {
    struct Case {
        float level;
        AlertState state;
    } cases[] = {{12.0f, AlertState::AudioOk},
                 {12.01f, AlertState::HighAudio},
                 {-14.99f, AlertState::AudioOk}};
    for (const auto& c : cases) {
        Fixture f;
        f.Level(c.level);
        EXPECT_EQ(f.machine.m_alertState.load(), c.state) << c.level;
    }
    // Exactly -15 is in the low zone, exactly -36 in the silence zone.
    Fixture f;
    f.Level(0);
    f.Level(-15.0f);
    EXPECT_EQ(f.machine.m_lowCountdown, 5u);
    EXPECT_EQ(f.machine.m_missingCountdown, 3u);
    f.Level(-36.0f);
    EXPECT_EQ(f.machine.m_missingCountdown, 2u);
}

TEST(AlertMachine, NoAudioAfterTimeoutTicks) {
    struct Case {
        uint32_t timeout, ticks;
    } cases[] = {{1, 6}, {2, 7}, {20, 71}};
    for (const auto& c : cases) {
        Fixture f;
        f.machine.m_thresholds.timeoutSec = c.timeout;
        f.Level(0);
        uint32_t n = 0;
        while (f.machine.m_alertState != AlertState::MissingAudioBright && n < 200) {
            f.Level(-50);
            ++n;
        }
        // At least 6 ticks (the low countdown), and timeout x 25 / 7 in silence.
        EXPECT_EQ(n, c.ticks) << "timeout " << c.timeout;
    }
}

TEST(AlertMachine, MissingFramesFlashFromTheEighthSilentTick) {
    Fixture f;
    f.Level(0);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(f.NoFrames(), Log{}) << i;
    // The held peaks are cleared on every tick of the flash, whatever a view showed.
    EXPECT_EQ(f.NoFrames(), (Log{"picture 1", "relay 1 on", "broadcast 1", "clear peaks"}));
    EXPECT_EQ(f.NoFrames(),
              (Log{"picture 0", "relay 2 off", "relay 1 off", "broadcast 0", "clear peaks"}));
    EXPECT_EQ(f.NoFrames(), (Log{"picture 1", "relay 1 on", "broadcast 1", "clear peaks"}));
    // Frames again: evaluation resumes.
    EXPECT_EQ(f.Level(0), (Log{"picture 4", "relay 2 on", "broadcast 4"}));
}

TEST(AlertMachine, EndOfReceivingGoesToNoSourceOnce) {
    Fixture f;
    f.Level(0);
    f.Level(-50);
    f.Level(-50);
    for (int i = 0; i < 4; ++i)
        f.Level(-50);
    ASSERT_EQ(f.machine.m_alertState.load(), AlertState::MissingAudioBright);
    // Disconnected: frames may still be counted, but no evaluation runs.
    f.machine.Tick(3, false, 0);
    EXPECT_EQ(f.rec.Take(), (Log{"picture 0", "relay 2 off", "relay 1 off", "broadcast 0"}));
    f.machine.Tick(0, false, 0);
    EXPECT_EQ(f.rec.Take(), Log{});
    // Leaving High by disconnecting leaves channel A alone.
    Fixture g;
    g.Level(0);
    g.Level(20);
    g.machine.Tick(0, false, 0);
    EXPECT_EQ(g.rec.Take(), (Log{"picture 0", "relay 2 off", "broadcast 0"}));
}

TEST(AlertMachine, WithoutARelayBoardNoSwitching) {
    Fixture f(false);
    EXPECT_EQ(f.Level(0), (Log{"picture 4", "broadcast 4"}));
    EXPECT_EQ(f.Level(20), (Log{"picture 5", "broadcast 5"}));
}

TEST(AlertMachine, SwappedChannels) {
    Fixture f;
    f.machine.m_relayChannelA = 2;
    f.machine.m_relayChannelB = 1;
    f.Level(0);
    EXPECT_EQ(f.Level(20), (Log{"picture 5", "relay 1 off", "relay 2 on", "broadcast 5"}));
}

TEST(ThresholdValidation, LimitsAndMessages) {
    struct Case {
        ThresholdField field;
        const char* text;
        uint32_t value;
        const char* message;
    } cases[] = {
        {ThresholdField::OkHigh, "50", 24, "Please enter a value between 0 & 24."},
        {ThresholdField::OkHigh, "24", 24, ""},
        {ThresholdField::OkHigh, "0", 0, ""},
        {ThresholdField::OkLow, "41", 40, "Please enter a value between 0 & 40."},
        {ThresholdField::LowNo, "61", 60, "Please enter a value between 20 & 60."},
        {ThresholdField::LowNo, "19", 20, "Please enter a value between 20 & 60."},
        {ThresholdField::LowNo, "20", 20, ""},
        {ThresholdField::Timeout, "0", 1, "Please enter a value between 1 & 20."},
        {ThresholdField::Timeout, "21", 20, "Please enter a value between 1 & 20."},
        {ThresholdField::Timeout, "", 7, "Enter a positive integer."},
        {ThresholdField::OkLow, "-3", 7, "Enter a positive integer."},
        {ThresholdField::OkLow, "99999999999", 7, "Enter a positive integer."},
    };
    for (const auto& c : cases) {
        ThresholdCheck r = CheckThreshold(c.field, c.text, 7);
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
    }
}

} // namespace
