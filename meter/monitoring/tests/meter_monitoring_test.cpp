// SPDX-License-Identifier: Apache-2.0
// The monitoring reads the meter's state and nothing else: its snapshot is that state in
// the HTTP status's terms, and what changes between ticks becomes events in order.

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "meter/monitoring/event_makers.h"
#include "meter/monitoring/meter_monitoring.h"
#include "tests/support/temp_folder.h"

using namespace tessaly::meter;
using tessaly::AlertState;

namespace {

// A monitoring over a state the test writes, with its event log in a private folder and
// no HTTP status.
class MonitoringFixture : public ::testing::Test {
protected:
    // Runs after the members are built, so the variable set here takes effect for what the
    // monitoring opens from Start on. If the folder is missing, the fatal assertion ends SetUp and
    // the test body does not run.
    void SetUp() override {
        ASSERT_FALSE(folder_.Path().empty());
        ::setenv("XDG_STATE_HOME", folder_.Path().c_str(), 1);
        state.meterNumber = 3;
        state.clients.port = 9771;
        state.clients.listening = true;
    }
    void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }

    // The listener goes in first so that the start event itself lands in recorded. State that a
    // test writes before this call is the starting point; what it changes later shows up as a
    // difference.
    void Start() {
        monitoring.AddListener([this](const events::EventRecord& r) { recorded.push_back(r); });
        monitoring.Start(ConfFile{}, state.meterNumber);
    }
    std::vector<events::EventKind> Kinds() const {
        std::vector<events::EventKind> kinds;
        for (const events::EventRecord& r : recorded)
            kinds.push_back(r.kind);
        return kinds;
    }
    // Gives "?" for a missing field and for one that holds no string, so a wrong event fails the
    // comparison instead of throwing.
    std::string Text(const events::EventRecord& r, const char* field) const {
        const events::FieldValue* v = r.Find(field);
        return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "?";
    }

    tessaly::test::TempFolder folder_;
    // Declared before the monitoring, which goes on reading it: a test changes this object and the
    // next snapshot or tick shows the change.
    MeterState state;
    // The monitoring gets pointers to this and the next member, so both must outlive it.
    std::atomic<int> connected{0};
    std::atomic<int64_t> loopBeatMs{0};
    MeterMonitoring monitoring{state, CaptureBeats{&connected, &loopBeatMs},
                               net::HttpListen{false, "127.0.0.1", 0}};
    std::vector<events::EventRecord> recorded;
};

TEST_F(MonitoringFixture, SnapshotIsTheStateInTheStatusTerms) {
    SourceState& src = state.source;
    src.receiving = true;
    src.format = {48000, 2};
    src.video = SignalPhase::Present;
    // The value 1 reads as program on and preview off.
    src.tally = 1;
    src.wanted = "studio";
    state.levels.peakDbu = -8.0;
    state.levels.alertLevelDbu = -12.0;
    state.alarm = {AlertState::AudioOk, AlertState::AudioOk, 0, events::AlarmState::Ok, 1234, {}};
    state.thresholds = {10, 20, 40, 3};
    state.relay = {true, 3, 4};
    // Device 0 shows up as an empty name in the snapshot, device 4 as "device 4".
    state.outputs.mainDevice = 0;
    state.outputs.auxDevice = 4;
    state.outputs.alertsOnAux = false;
    state.clients.count = 2;
    state.versions.program = "9.8.7";
    Start();
    monitoring.NoteSourceSelected("Studio A", "10.0.0.5:5961");
    monitoring.NoteConnected(true);

    const net::MeterSnapshot s = monitoring.Snapshot();
    EXPECT_EQ(s.meter, 3);
    EXPECT_EQ(s.title, "KORVEX NDI® Velmora Meter No 3   (on port 9771)");
    EXPECT_EQ(s.statusPort, 9771);
    EXPECT_EQ(s.source.name, "Studio A");
    EXPECT_EQ(s.source.address, "10.0.0.5:5961");
    EXPECT_EQ(s.source.wanted, "studio");
    EXPECT_TRUE(s.source.connected);
    EXPECT_EQ(s.source.audioFormat, "48000 Hz, 2 ch");
    EXPECT_TRUE(s.source.videoPresent);
    EXPECT_TRUE(s.source.tallyProgram);
    EXPECT_FALSE(s.source.tallyPreview);
    // The read-out and the alert level are two values: peak_dbu is the read-out's.
    EXPECT_EQ(s.peakDbu, std::optional<double>(-8.0));
    EXPECT_EQ(s.readoutDbu, std::optional<double>(-8.0));
    EXPECT_EQ(s.alertLevelDbu, std::optional<double>(-12.0));
    EXPECT_EQ(s.alertCode, int(AlertState::AudioOk));
    EXPECT_EQ(s.alarmState, events::AlarmState::Ok);
    EXPECT_EQ(s.alarmSinceMs, 1234);
    EXPECT_EQ(s.okHighDb, 10);
    EXPECT_EQ(s.okLowDb, 20);
    EXPECT_EQ(s.lowNoDb, 40);
    EXPECT_EQ(s.timeoutSec, 3);
    EXPECT_TRUE(s.relayFound);
    EXPECT_EQ(s.relayChannelA, 3);
    EXPECT_EQ(s.relayChannelB, 4);
    EXPECT_EQ(s.mainOutput.device, "");
    EXPECT_EQ(s.auxOutput.device, "device 4");
    EXPECT_FALSE(s.auxOutput.alerts);
    EXPECT_EQ(s.statusClients, 2);
    EXPECT_EQ(s.version, "9.8.7");

    // Not capturing: no format, no picture, no address, whatever was seen before.
    state.source.receiving = false;
    state.clients.listening = false;
    // The monitoring was not told of a disconnect: with receiving off, the snapshot itself hides
    // the connection and the address. Port 9771 stays in the state, yet the status port is 0 while
    // nothing listens.
    const net::MeterSnapshot idle = monitoring.Snapshot();
    EXPECT_EQ(idle.source.audioFormat, "");
    EXPECT_FALSE(idle.source.videoPresent);
    EXPECT_EQ(idle.source.address, "");
    EXPECT_FALSE(idle.source.connected);
    EXPECT_EQ(idle.statusPort, 0);
}

// Silence stays an absent value and is not replaced by a floor number. The alert level beside it
// keeps its own -96.
TEST_F(MonitoringFixture, SilenceHasNoPeak) {
    state.levels.peakDbu = std::nullopt;
    state.levels.alertLevelDbu = -96.0;
    Start();
    const net::MeterSnapshot s = monitoring.Snapshot();
    EXPECT_FALSE(s.peakDbu.has_value());
    EXPECT_FALSE(s.readoutDbu.has_value());
    EXPECT_EQ(s.alertLevelDbu, std::optional<double>(-96.0));
}

// Events recorded before the start are held back, then come out behind the start event in the
// order they came, numbered after it.
TEST_F(MonitoringFixture, EarlyEventsFollowTheStartInOrder) {
    monitoring.Record(events::SourceSelectedEvent("first"));
    monitoring.Record(events::SourceSelectedEvent("second"));
    EXPECT_TRUE(recorded.empty());
    Start();
    using K = events::EventKind;
    ASSERT_EQ(Kinds(), (std::vector<K>{K::Start, K::SourceSelected, K::SourceSelected}));
    EXPECT_EQ(Text(recorded[1], "source"), "first");
    EXPECT_EQ(Text(recorded[2], "source"), "second");
    EXPECT_LT(recorded[0].number, recorded[1].number);
}

TEST_F(MonitoringFixture, TickRecordsRelaySwitchesAndSettingChanges) {
    Start();
    // Drops the start event, so the checks below see only what follows it.
    recorded.clear();
    // Nothing changed: a tick records nothing.
    monitoring.AfterTick();
    EXPECT_TRUE(recorded.empty());

    monitoring.NoteRelay(1, true);
    state.thresholds.okHighDb = 9;
    state.outputs.swapRelayChannels = true;
    monitoring.AfterTick();
    using K = events::EventKind;
    ASSERT_EQ(Kinds(), (std::vector<K>{K::RelaySwitched, K::SettingsChanged, K::SettingsChanged}));
    // Settings in field order, each with its old and new value.
    EXPECT_EQ(Text(recorded[1], "field"), "ok_high_db");
    // 12 is the value okHighDb had at the start, as this test sets none before Start.
    EXPECT_EQ(Text(recorded[1], "old"), "12");
    EXPECT_EQ(Text(recorded[1], "new"), "9");
    EXPECT_EQ(Text(recorded[2], "field"), "swap_relay");
    EXPECT_EQ(Text(recorded[2], "new"), "on");

    recorded.clear();
    // The previous tick has to take over the new values for comparison; otherwise each later tick
    // would report them again.
    monitoring.AfterTick();
    EXPECT_TRUE(recorded.empty()) << "a change is recorded once";
}

TEST_F(MonitoringFixture, SourceWithoutFramesIsLostAndComesBack) {
    // A source counts as connected only while the meter receives, so the last check needs this as
    // well as NoteConnected.
    state.source.receiving = true;
    Start();
    monitoring.NoteSourceSelected("Studio A", "10.0.0.5:5961");
    monitoring.NoteConnected(true);
    recorded.clear();

    // Frames stopped well over two seconds ago (the clock is set, not waited for).
    monitoring.frames.lastFrameMs = SteadyNowMs() - 5000;
    monitoring.AfterTick();
    using K = events::EventKind;
    ASSERT_EQ(Kinds(), (std::vector<K>{K::SourceLost}));
    EXPECT_TRUE(monitoring.Snapshot().source.lost);
    // Lost overrides connected here, though NoteConnected(true) was not taken back.
    EXPECT_FALSE(monitoring.Snapshot().source.connected);

    monitoring.AfterTick();
    EXPECT_EQ(recorded.size(), 1u) << "lost once";

    // A fresh frame time is enough for the return; no new NoteConnected is needed.
    monitoring.frames.lastFrameMs = SteadyNowMs();
    monitoring.AfterTick();
    ASSERT_EQ(Kinds(), (std::vector<K>{K::SourceLost, K::SourceBack}));
    EXPECT_TRUE(monitoring.Snapshot().source.connected);
}

// Whoever hears of a change (the journal, /events, a hook) and then asks /status must
// not read the state from before it.
TEST_F(MonitoringFixture, EachChangeIsToldOnlyAfterTheStatusShowsIt) {
    state.source.receiving = true;
    std::vector<std::string> seen;
    monitoring.AddListener([&](const events::EventRecord& r) {
        // Asks from inside the callback, so the snapshot must already have been renewed when
        // listeners are called. If it were renewed later, the source_lost entry would still read
        // connected.
        const net::MeterSnapshot s = monitoring.LatestSnapshot();
        seen.push_back(std::string(events::EventKindName(r.kind)) + " " +
                       std::string(events::AlarmStateName(s.alarmState)) +
                       (s.source.connected ? " connected" : "") + (s.source.lost ? " lost" : ""));
    });
    Start();
    monitoring.NoteSourceSelected("Studio A", "10.0.0.5:5961");
    monitoring.NoteConnected(true);
    // The state changes first and the event goes in with the tick. The two source events before it
    // therefore still show no_source, and this one no_audio.
    state.alarm.named = events::AlarmState::NoAudio;
    monitoring.AfterTick(events::AlertStateChangedEvent("ok", "no_audio", -90, 0, std::nullopt));
    monitoring.frames.lastFrameMs = SteadyNowMs() - 5000;
    monitoring.AfterTick();
    // Skips the start event, whose status is not part of the check.
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()),
              (std::vector<std::string>{
                  "source_selected no_source connected", "source_connected no_source connected",
                  "alert_state_changed no_audio connected", "source_lost no_audio lost"}));
}

TEST_F(MonitoringFixture, HealthFollowsTheTickAndTheCaptureBeats) {
    Start();
    monitoring.AfterTick();
    // No capture is connected yet, so a loop beat of 0 does not count against health.
    EXPECT_TRUE(monitoring.CheckHealth().ok);
    // A connected capture whose loop stopped turning long ago is not healthy.
    connected = 1;
    loopBeatMs = SteadyNowMs() - 60000;
    EXPECT_FALSE(monitoring.CheckHealth().ok);
    // Health is worked out anew on each call, so a fresh beat alone clears the failure.
    loopBeatMs = SteadyNowMs();
    EXPECT_TRUE(monitoring.CheckHealth().ok);
}

} // namespace
