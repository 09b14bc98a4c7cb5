// What the HTTP status, the metrics and the hooks read of a meter: a copy of its state
// taken on the main thread, and the interface the meter implements to give it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "meter/events/alarm_state.h"
#include "meter/events/event_history.h"

namespace tessaly::meter::net {

struct SourceSnapshot {
    std::string name;    // empty: none selected
    std::string address; // "10.0.0.5:5961" once connected
    bool connected = false;
    std::string audioFormat; // as the window shows it, e.g. "48000 Hz, 2 ch"
    bool videoPresent = false;
    bool tallyProgram = false;
    bool tallyPreview = false;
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
    int meter = 1; // instance number, 1 to 8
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
    std::optional<double> peakDbu;

    int okHighDb = 12;
    int okLowDb = 15;
    int lowNoDb = 36;
    int timeoutSec = 1;

    bool relayFound = false;
    int relayChannelA = 1;
    int relayChannelB = 2;

    OutputSnapshot mainOutput;
    OutputSnapshot auxOutput;
    bool alertSenderOn = false;

    int statusClients = 0;
    std::string runtime; // the NDI runtime in use (its version text)
    std::string version;

    uint64_t audioFrames = 0;
    uint64_t videoFrames = 0;
    uint64_t webhooksDropped = 0;
    uint64_t execHooksDropped = 0;
    uint64_t eventLogLinesLost = 0; // queue full or write failed
    uint64_t logLinesDropped = 0;   // standard error not read
    int64_t startMs = 0;
    int64_t nowMs = 0;
};

// Implemented by the meter; called on its main thread.
class MeterStatusSource {
public:
    virtual ~MeterStatusSource() = default;
    virtual MeterSnapshot Snapshot() const = 0;
    virtual const events::EventHistory& History() const = 0;
    // True while the main loop and the capture (when a source is chosen) are alive.
    virtual bool Healthy() const = 0;
};

} // namespace tessaly::meter::net
