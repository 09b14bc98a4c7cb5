// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/event_makers.h"

#include <cmath>
#include <string>

namespace tessaly::meter::events {

namespace {

// Turns typed arguments into event drafts, fixing the detail names and value types in one place.
// The makers keep no state: each returns a kind and its fields, in the order AppendEventJson will
// write them, and the history adds number and time later. Text copies the view into a string, so a
// draft does not depend on the caller's buffer.
FieldValue Text(std::string_view s) {
    return FieldValue{std::string(s)};
}

} // namespace

EventDraft AlertStateChangedEvent(std::string_view from, std::string_view to, double levelDbu,
                                  int64_t previousLastedMs, std::optional<int> channel) {
    // The level is rounded to one decimal: -18.26 becomes -182.6, then -183, then -18.3. An
    // infinite level or NaN gives an empty FieldValue, written as null.
    EventDraft d{EventKind::AlertStateChanged,
                 {{"from", Text(from)},
                  {"to", Text(to)},
                  {"level_dbu", std::isfinite(levelDbu) ? FieldValue{std::round(levelDbu * 10) / 10}
                                                        : FieldValue{}},
                  {"previous_lasted_ms", FieldValue{previousLastedMs}}}};
    // An unknown channel is left out altogether, not written as null.
    if (channel) d.fields.push_back({"channel", FieldValue{int64_t{*channel}}});
    return d;
}

EventDraft SourceSelectedEvent(std::string_view name) {
    return {EventKind::SourceSelected, {{"source", Text(name)}}};
}

EventDraft SourceConnectedEvent(std::string_view name, std::string_view address) {
    return {EventKind::SourceConnected, {{"source", Text(name)}, {"address", Text(address)}}};
}

EventDraft SourceLostEvent(std::string_view name) {
    return {EventKind::SourceLost, {{"source", Text(name)}}};
}

EventDraft SourceBackEvent(std::string_view name, std::string_view address) {
    return {EventKind::SourceBack, {{"source", Text(name)}, {"address", Text(address)}}};
}

// `on` stays a bool, so that the JSON has true or false and not 1 or 0.
EventDraft RelaySwitchedEvent(int channel, bool on) {
    return {EventKind::RelaySwitched,
            {{"channel", FieldValue{int64_t{channel}}}, {"on", FieldValue{on}}}};
}

// Has the same kind as RelayFlashingEndedEvent; only the `flashing` detail tells the two apart, so
// both must carry it.
EventDraft RelayFlashingStartedEvent(int channel) {
    return {EventKind::RelayFlashing,
            {{"channel", FieldValue{int64_t{channel}}}, {"flashing", FieldValue{true}}}};
}

// FieldValue has no unsigned type, so `switches` is cast to int64_t, as are the counts in
// StatusClientsSummaryEvent.
EventDraft RelayFlashingEndedEvent(int channel, bool on, uint64_t switches) {
    return {EventKind::RelayFlashing,
            {{"channel", FieldValue{int64_t{channel}}},
             {"flashing", FieldValue{false}},
             {"on", FieldValue{on}},
             {"switches", FieldValue{static_cast<int64_t>(switches)}}}};
}

EventDraft StatusClientConnectedEvent(std::string_view peer, int clients) {
    return {EventKind::StatusClientConnected,
            {{"peer", Text(peer)}, {"clients", FieldValue{int64_t{clients}}}}};
}

EventDraft StatusClientLeftEvent(std::string_view peer, int clients) {
    return {EventKind::StatusClientLeft,
            {{"peer", Text(peer)}, {"clients", FieldValue{int64_t{clients}}}}};
}

// Carries the peer only, without the `clients` count that the connected and left events have.
EventDraft StatusClientRejectedEvent(std::string_view peer) {
    return {EventKind::StatusClientRejected, {{"peer", Text(peer)}}};
}

EventDraft StatusClientsSummaryEvent(uint64_t connected, uint64_t left, uint64_t rejected,
                                     int clients, int64_t seconds) {
    return {EventKind::StatusClientsSummary,
            {{"connected", FieldValue{static_cast<int64_t>(connected)}},
             {"left", FieldValue{static_cast<int64_t>(left)}},
             {"rejected", FieldValue{static_cast<int64_t>(rejected)}},
             {"clients", FieldValue{int64_t{clients}}},
             {"seconds", FieldValue{seconds}}}};
}

// Both values are kept as text whatever the setting's own type, so a number 5 appears in the JSON
// as "5".
EventDraft SettingsChangedEvent(std::string_view field, std::string_view oldValue,
                                std::string_view newValue) {
    return {EventKind::SettingsChanged,
            {{"field", Text(field)}, {"old", Text(oldValue)}, {"new", Text(newValue)}}};
}

EventDraft StartEvent(std::string_view version, int meter) {
    return {EventKind::Start, {{"version", Text(version)}, {"meter", FieldValue{int64_t{meter}}}}};
}

// Has no fields, which gives an empty details object in the JSON.
EventDraft ExitEvent() {
    return {EventKind::Exit, {}};
}

// The caller chooses the kind, and it is not checked here. `value` may be infinite and then
// becomes null; `limit` is expected to be finite. A value of -23.04 is kept as -23.0. The states
// are "set" and "cleared", whereas VideoConditionEvent uses "clear", so a reader of both must know
// both words.
EventDraft LoudnessAlarmEvent(EventKind kind, bool set, double value, double limit,
                              std::string_view unit) {
    return {
        kind,
        {{"state", Text(set ? "set" : "cleared")},
         {"value", std::isfinite(value) ? FieldValue{std::round(value * 10) / 10} : FieldValue{}},
         {"limit", FieldValue{std::round(limit * 10) / 10}},
         {"unit", Text(unit)}}};
}

// A new loudness kind must be added here by hand; until then it gives false.
bool IsLoudnessEvent(EventKind kind) {
    return kind == EventKind::LoudnessHigh || kind == EventKind::LoudnessLow ||
           kind == EventKind::TruePeak || kind == EventKind::IntegratedOff;
}

EventDraft VideoConditionEvent(EventKind kind, bool set, std::string_view source,
                               int64_t lastedMs) {
    EventDraft draft{kind, {{"source", Text(source)}, {"state", Text(set ? "set" : "clear")}}};
    // `lastedMs` is ignored for a condition that is set, so the field's presence also marks a
    // clear.
    if (!set) draft.fields.push_back({"lasted_ms", lastedMs});
    return draft;
}

} // namespace tessaly::meter::events
