// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/event_text.h"

#include <type_traits>

#include "meter/monitoring/event_makers.h"
#include "meter/monitoring/json_text.h"

namespace tessaly::meter::events {

namespace {

// Turns an event record into text and picks the priority of its line. EventLine puts time, number
// and kind label in front of EventDetailsText, which joins the fields in record order; ValueText
// words each value and asks NeedsQuotes whether a text can stand bare. EventPriority works from
// the kind and the fields, not from the finished text. No state is kept between calls.
bool NeedsQuotes(std::string_view s) {
    // Quoted as "", so that an empty value still shows after its '='.
    if (s.empty()) return true;
    for (char c : s) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
        // characters where char is signed.
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '"' || c == '=' || c == '\\') return true;
    }
    return false;
}

std::string ValueText(const FieldValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "-inf";
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "on" : "off";
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return JsonNumber(v);
            } else {
                // Converted before the test, so that the test and the output work on the same
                // string.
                std::string valid = ValidUtf8(v);
                if (!NeedsQuotes(valid)) return valid;
                // JSON quoting: readable, and no line feed can reach the journal.
                std::string quoted;
                AppendJsonString(quoted, valid);
                return quoted;
            }
        },
        value);
}

} // namespace

std::string EventDetailsText(const EventRecord& record) {
    std::string out;
    for (const EventField& f : record.fields) {
        if (!out.empty()) out += ' ';
        out += f.name;
        out += '=';
        out += ValueText(f.value);
    }
    return out;
}

std::string EventLine(const EventRecord& record) {
    std::string out = FormatUtcMs(record.timeMs);
    out += " #";
    out += std::to_string(record.number);
    out += ' ';
    out += EventKindLabel(record.kind);
    std::string details = EventDetailsText(record);
    if (!details.empty()) {
        out += ": ";
        out += details;
    }
    return out;
}

LogPriority EventPriority(const EventRecord& record) {
    if (record.kind == EventKind::SourceLost) return LogPriority::Warning;
    if (IsLoudnessEvent(record.kind)) {
        const FieldValue* state = record.Find("state");
        const auto* text = state ? std::get_if<std::string>(state) : nullptr;
        // Only the text "set" warns; a missing or non-text state is information.
        return text && *text == "set" ? LogPriority::Warning : LogPriority::Info;
    }
    if (record.kind != EventKind::AlertStateChanged) return LogPriority::Info;
    const FieldValue* to = record.Find("to");
    const auto* state = to ? std::get_if<std::string>(to) : nullptr;
    // The reverse of the loudness rule: a missing or non-text "to" warns, and only "ok" is
    // information.
    return state && *state == "ok" ? LogPriority::Info : LogPriority::Warning;
}

} // namespace tessaly::meter::events
