// One entry of the meter's event history: a number rising through the run, the UTC time
// in milliseconds, a kind, and the kind's details as named values.
#pragma once

#include <cstdint>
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
    StatusClientConnected,
    StatusClientLeft,
    StatusClientRejected,
    SettingsChanged,
    Start,
    Exit,
    VideoFrozen,
    VideoBlack,
    VideoStopped,
};

// The kind's name in JSON, logs and URLs ("alert_state_changed").
std::string_view EventKindName(EventKind kind);
// The kind as people read it ("Alert state changed").
std::string_view EventKindLabel(EventKind kind);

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

struct EventRecord {
    uint64_t number = 0;
    int64_t timeMs = 0; // milliseconds since 1970-01-01T00:00:00Z
    EventKind kind = EventKind::Start;
    std::vector<EventField> fields;

    const FieldValue* Find(std::string_view name) const;
};

// The record's time as ISO 8601 UTC with milliseconds: "2026-03-04T05:06:07.089Z".
std::string FormatUtcMs(int64_t timeMs);

} // namespace tessaly::meter::events
