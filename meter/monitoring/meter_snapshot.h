// SPDX-License-Identifier: Apache-2.0
// What the HTTP status, the metrics and the hooks read of a meter: a copy of its state
// taken on the main thread, and the interface the meter implements to give it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meter/monitoring/alarm_state.h"
#include "meter/monitoring/event_history.h"
#include "meter/monitoring/hook_stats.h"

namespace tessaly::meter::net {

struct SourceSnapshot {
    std::string name;    // empty: none selected
    std::string address; // "10.0.0.5:5961" once connected
    // Frames come from the chosen source. False from the moment the meter counts the
    // source as lost (no frames for a while) until frames come again.
    bool connected = false;
    std::string audioFormat; // from the frames' numbers: "48000 Hz, 2 ch"
    bool videoPresent = false;
    bool tallyProgram = false;
    bool tallyPreview = false;
    std::string wanted; // --source: the text a name must contain, while none is chosen too
    bool lost = false;  // captured, but no frames for a while (see connected)
};

// The alarm rules in force, as numbers (the configuration file's keys).
struct RulesSnapshot {
    std::vector<int> channels{1, 2}; // the judged channels, ascending
    bool eachChannel = false;        // channel_mode: each (else loudest)
    double restoreDelayS = 0;
    double highReleaseDb = 0;
    std::optional<double> noAudioAfterS; // unset: the timeout field decides
    double audioHoldS = 0;
};

// The loudness of the judged channels at the last tick; nullopt: not measured (no source,
// or too little audio yet).
struct LoudnessSnapshot {
    bool measuring = false;
    std::optional<double> momentary, shortTerm, integrated, rolling; // LUFS
    double range = 0;                                                // LU
    std::optional<double> truePeak, truePeakMax;                     // dBTP: tick, since start
    int windowSeconds = 600;
    std::optional<double> target; // the target of integrated_off, when set
    double tolerance = 1;
    // Loudness alarms: whether set, and how often each has been set since the start, in
    // the order loudness_high, loudness_low, true_peak, integrated_off.
    std::array<bool, 4> active{};
    std::array<uint64_t, 4> setCount{};
};

// The pictures and their conditions (frozen, black, stopped, in that order).
struct VideoSnapshot {
    bool present = false; // a picture came since the connection
    int width = 0, height = 0;
    std::string format;      // "UYVY"
    double rate = 0;         // frames a second the source declares
    double receivedRate = 0; // frames a second received
    static constexpr std::array<const char*, 3> kConditions{"frozen", "black", "stopped"};
    std::array<bool, 3> active{};
    std::array<int64_t, 3> sinceMs{}; // UTC, while active
};

struct OutputSnapshot {
    std::string device; // empty: none
    bool alerts = false;
};

struct MeterSnapshot {
    int meter = 1;    // instance number, 1 to 8
    std::string host; // the machine's name, for the metrics' identity series
    std::string run;  // this run's id (as on its events); empty: not known yet
    std::string title;
    int statusPort = 0;
    SourceSnapshot source;
    VideoSnapshot video;

    int alertCode = 0; // the raw code, 0 to 5; 1 and 2 alternate while NO AUDIO flashes
    events::AlarmState alarmState = events::AlarmState::NoSource;
    int64_t alarmSinceMs = 0;
    // The channel (1-based) that raised the alarm when channels are judged one by one; 0: none.
    int alarmChannel = 0;
    std::array<uint64_t, events::kAlarmStateCount> changesInto{};

    std::optional<double> readoutDbu; // nullopt: "-INF dBu"
    // The read-out's held peak of the judged channels (what the window shows); nullopt:
    // silence.
    std::optional<double> peakDbu;
    // What the alarm compares: rises at once, falls 4 dB a tick (judged channels).
    std::optional<double> alertLevelDbu;
    std::string readoutText;    // the read-out as the window shows it: "-12.3 dBu"
    std::string channelReadout; // the per-channel line while channels are judged one by one
    LoudnessSnapshot loudness;

    int okHighDb = 12;
    int okLowDb = 15;
    int lowNoDb = 36;
    int timeoutSec = 1;
    RulesSnapshot rules;

    bool relayFound = false;
    int relayChannelA = 1;
    int relayChannelB = 2;

    OutputSnapshot mainOutput;
    OutputSnapshot auxOutput;
    bool alertSenderOn = false;

    int statusClients = 0;
    std::string runtime;     // the NDI runtime in use (its version text)
    std::string runtimeKind; // "own" or "vendor"
    std::string version;

    uint64_t audioFrames = 0;
    uint64_t videoFrames = 0;
    HookStats hooks;
    uint64_t eventLogLinesLost = 0; // queue full or write failed
    uint64_t logLinesDropped = 0;   // standard error not read
    int64_t startMs = 0;
    int64_t nowMs = 0;
};

// The JSON objects of recorded events (one per event, as /events carries them) and the
// numbers that frame them: `first` is the lowest number still kept (last + 1 when none).
struct EventPage {
    uint64_t first = 1;
    uint64_t last = 0;
    std::shared_ptr<const events::RunIdentity> identity; // the newest event's run

    std::vector<std::shared_ptr<const std::string>> events;
};

// Whether the meter's loops turn; `reason` says why not, briefly.
struct Health {
    bool ok = true;
    std::string reason;
};

// What the meter gives the HTTP status. Called on the HTTP server's own thread, so every
// method reads only what the meter has handed over (copies and atomics) and never waits
// for the meter's thread.
class MeterStatusSource {
public:
    virtual ~MeterStatusSource() = default;
    // A copy of the state the meter published last; nowMs set to the time of the call.
    virtual MeterSnapshot LatestSnapshot() const = 0;
    // Events numbered above `since`, oldest first: at most `limit` of them, and no more
    // once their JSON reaches `maxBytes` (at least one is always given).
    virtual EventPage Events(uint64_t since, size_t limit, size_t maxBytes) const = 0;
    // True while the level tick and the capture (when a source is connected) turn.
    virtual Health CheckHealth() const = 0;
    // GET /loudness: the compliance log's lines of minutes starting from fromMs to toMs
    // as JSON (the range already checked).
    virtual std::string LoudnessLogJson(int64_t fromMs, int64_t toMs) const {
        (void)fromMs;
        (void)toMs;
        return "{\"rows\":[]}";
    }
};

} // namespace tessaly::meter::net
