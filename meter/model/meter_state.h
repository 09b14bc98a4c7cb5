// SPDX-License-Identifier: Apache-2.0
// Everything the meter knows, as one plain typed value: its source, reference, levels,
// alarm, limits and rules, outputs, relay, status clients and versions. The meter alone
// writes it; the window, the headless log, the event history and the HTTP status read it
// and word it themselves, so no view parses another's text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/alert_state.h"
#include "meter/model/alert_machine.h"
#include "meter/model/alert_rules.h"
#include "meter/model/peak_meter.h"
#include "meter/model/source_state.h"
#include "meter/model/steady_alarm.h"
#include "meter/loudness/loudness_meter.h"
#include "meter/video/video_health.h"

namespace tessaly::meter {

// The monitor output's volume, as the speaker picture chooses it.
enum class MonitorVolume : uint8_t { Mute, Dim, Full };

struct LevelState {
    // The read-out: the held peak of the judged channels at the last tick, in dBu;
    // nullopt: silence.
    std::optional<double> peakDbu;
    // What the alarm compares (judged channels): rises at once, falls 4 dB a tick.
    double alertLevelDbu = 0.0;
    // One per judged channel, in channel order.
    std::vector<ChannelLevel> channels;
};

struct AlarmView {
    AlertState code = AlertState::NoSource;  // the alert machine's; flashes with NO AUDIO
    AlertState shown = AlertState::NoSource; // the state picture shown last
    // The channel (1-based) that raised the alarm when channels are judged one by one.
    int channel = 0;
    // The steadier state that events, hooks and metrics follow, since when, and how
    // often each was entered.
    events::AlarmState named = events::AlarmState::NoSource;
    int64_t sinceMs = 0;
    std::array<uint64_t, events::kAlarmStateCount> changesInto{};
};

struct OutputState {
    uint8_t mainDevice = 1; // device list codes: 0 none, 1 default, 2 + n device n
    uint8_t auxDevice = 0;
    bool alertsOnMain = true;
    bool alertsOnAux = true;
    bool identOutputOn = false;
    bool swapRelayChannels = false;
    bool alertSenderRunning = false;
    MonitorVolume monitorVolume = MonitorVolume::Mute;
    float monitorGain = 0.0f; // what the monitor output's samples are multiplied by
};

struct RelayState {
    bool found = false;
    int channelA = 1;
    int channelB = 2;
};

struct ClientState {
    bool listening = false; // the status port is open
    int port = 9769;
    int count = 0;
    int colour = 0; // the client indicator's colour index
};

// The capture: whether its thread runs (connected) and whether it is asked to go on.
struct CaptureState {
    bool connected = false;
    bool running = false;
};

struct LoudnessState {
    loudness::LoudnessValues values; // the last tick's; -inf while nothing is measured
    bool measuring = false;
    uint64_t generation = 0; // rises at every start of the integration
};

// The settings file and the run's end.
struct RunState {
    std::string settingsFile = "last.kvx"; // in the settings folder; last<N>.kvx for N > 1
    bool settingsLoaded = false;           // this meter owns its file (numbered)
    bool levelTickRunning = false;
    bool exiting = false;
    int exitStatus = 0; // once the run has finished: 0, or kNoMeterNumberStatus
};

struct Versions {
    std::string program;     // the build's version
    std::string file;        // "major.minor.build.revision", as the about box shows it
    std::string runtime;     // the NDI runtime in use (its version text)
    std::string runtimeKind; // "own" or "vendor"
};

struct MeterState {
    int meterNumber = 0; // 1 to 8 once known; 0 before
    std::string identText;
    int64_t startMs = 0; // wall clock of the meter's start
    bool startupComplete = false;
    SourceState source;
    CaptureState capture;
    Reference reference = Reference::Ebu;
    LevelState levels;
    AlarmView alarm;
    Thresholds thresholds; // in force (a clamped limit serves the alarm at once)
    AlertRules rules;
    VideoHealthRules videoRules;
    LoudnessState loudness;
    OutputState outputs;
    RelayState relay;
    ClientState clients;
    Versions versions;
    RunState run;
};

// What changed, for views that redraw only that.
enum class StatePart : uint16_t {
    Source = 1 << 0,
    Audio = 1 << 1,
    Video = 1 << 2,
    Connection = 1 << 3,
    Reference = 1 << 4,
    Levels = 1 << 5,
    Clients = 1 << 6,
    Title = 1 << 7,
    Thresholds = 1 << 8,
};

} // namespace tessaly::meter
