// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/event_json.h"

#include <type_traits>

#include "meter/monitoring/json_text.h"

namespace tessaly::meter::events {

namespace {

// Builds the JSON text of one event by appending to the caller's string. AppendEventJson writes
// the fixed members, then hands each detail to AppendValue, which picks the JSON form from the
// type the variant holds. Names, run, host and text values go through AppendJsonString, while the
// time and the kind's name are put between quotes as they are.
void AppendValue(std::string& out, const FieldValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                out += JsonNumber(v);
            } else {
                AppendJsonString(out, v);
            }
        },
        value);
}

} // namespace

void AppendEventJson(std::string& out, const EventRecord& record) {
    // LastNumberIn in event_log_file.cpp finds the last event by this exact start and a comma
    // after the digits, so the number must stay the first member.
    out += "{\"number\":";
    out += std::to_string(record.number);
    out += ",\"time\":\"";
    out += FormatUtcMs(record.timeMs);
    out += "\",\"kind\":\"";
    out += EventKindName(record.kind);
    out += '"';
    if (record.identity) {
        out += ",\"run\":";
        AppendJsonString(out, record.identity->run);
        out += ",\"meter\":";
        out += std::to_string(record.identity->meter);
        out += ",\"host\":";
        AppendJsonString(out, record.identity->host);
    }
    out += ",\"details\":{";
    // The comma goes before each field but the first, so a record without fields gives {}.
    bool first = true;
    for (const EventField& f : record.fields) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, f.name);
        out += ':';
        AppendValue(out, f.value);
    }
    out += "}}";
}

std::string EventJson(const EventRecord& record) {
    std::string out;
    AppendEventJson(out, record);
    return out;
}

} // namespace tessaly::meter::events
