// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/event_csv.h"

#include "meter/monitoring/event_text.h"
#include "meter/monitoring/json_text.h"

namespace tessaly::meter::events {

// Builds CSV text from event records, passing the label and details through CsvField, which makes
// the text valid UTF-8 and quotes it only where needed. Numbers and times are written as they are.
std::string CsvField(std::string_view text) {
    std::string valid = ValidUtf8(text);
    if (valid.find_first_of(",\"\r\n") == std::string::npos) return valid;
    std::string out = "\"";
    for (char c : valid) {
        // A quote is written twice, so a"b comes out as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string EventsCsv(std::span<const EventRecord> records) {
    std::string out = "number,time,event,details\r\n";
    for (const EventRecord& r : records) {
        out += std::to_string(r.number);
        out += ',';
        out += FormatUtcMs(r.timeMs);
        out += ',';
        out += CsvField(EventKindLabel(r.kind));
        out += ',';
        out += CsvField(EventDetailsText(r));
        out += "\r\n";
    }
    return out;
}

} // namespace tessaly::meter::events
