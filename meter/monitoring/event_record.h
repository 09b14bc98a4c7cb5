// SPDX-License-Identifier: Apache-2.0
// One entry of the meter's event history: a number rising through the runs, the UTC time
// in milliseconds, a kind, the kind's details as named values, and the run it belongs to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly::meter::events {

enum class EventKind {
    AlertStateChanged,
    SourceSelected,
    SourceConnected,
    SourceLost,
    SourceBack,
    RelaySwitched,
    RelayFlashing,
    StatusClientConnected,
    StatusClientLeft,
    StatusClientRejected,
    StatusClientsSummary,
    SettingsChanged,
    Start,
    Exit,
    // The loudness alarms, each set and cleared (detail "state").
    LoudnessHigh,
    LoudnessLow,
    TruePeak,
    IntegratedOff,
    VideoFrozen,
    VideoBlack,
    VideoStopped,
};

// The kind's name in JSON, logs and URLs ("alert_state_changed").
std::string_view EventKindName(EventKind kind);
// The kind as people read it ("Alert state changed").
std::string_view EventKindLabel(EventKind kind);

// Relay switches and status clients: the events that may come often. A full history
// lets them go first, so that they never push an alarm out.
bool IsRoutineEvent(EventKind kind);

// A detail's value; std::monostate is JSON null (a level of minus infinity, say).
using FieldValue = std::variant<std::monostate, bool, int64_t, double, std::string>;

struct EventField {
    std::string name;
    FieldValue value;
    bool operator==(const EventField&) const = default;
};

// What the caller describes; the history gives it a number and a time.
struct EventDraft {
    EventKind kind = EventKind::Start;
    std::vector<EventField> fields;
};

// Which run of which meter on which machine recorded an event: numbers continue from
// one run to the next, and the run tells a reader that the meter started again.
struct RunIdentity {
    std::string run; // 32 hexadecimal digits, new at every start
    int meter = 0;
    std::string host;
};

// 128 random bits as 32 lower-case hexadecimal digits.
std::string NewRunId();

struct EventRecord {
    uint64_t number = 0;
    int64_t timeMs = 0; // milliseconds since 1970-01-01T00:00:00Z
    EventKind kind = EventKind::Start;
    std::vector<EventField> fields;
    std::shared_ptr<const RunIdentity> identity = {}; // null: not known (tests)

    const FieldValue* Find(std::string_view name) const;
};

// The record's time as ISO 8601 UTC with milliseconds: "2026-03-04T05:06:07.089Z".
std::string FormatUtcMs(int64_t timeMs);

} // namespace tessaly::meter::events
