/*
 * Turns event kinds and times into text and looks up a record's details by name. The two kind
 * tables run in parallel, one with fixed machine names and one with labels for people, so a new
 * kind needs an entry in both.
 */
#include "meter/events/event_record.h"

#include <chrono>
#include <cstdio>

namespace tessaly::meter::events {

// Without a default case, a compiler that warns about unhandled enumerators can point to a kind
// missing here; a value outside the list falls through to "unknown".
std::string_view EventKindName(EventKind kind) {
    switch (kind) {
    case EventKind::AlertStateChanged:
        return "alert_state_changed";
    case EventKind::SourceSelected:
        return "source_selected";
    case EventKind::SourceConnected:
        return "source_connected";
    case EventKind::SourceLost:
        return "source_lost";
    case EventKind::SourceBack:
        return "source_back";
    case EventKind::RelaySwitched:
        return "relay_switched";
    case EventKind::StatusClientConnected:
        return "status_client_connected";
    case EventKind::StatusClientLeft:
        return "status_client_left";
    case EventKind::StatusClientRejected:
        return "status_client_rejected";
    case EventKind::SettingsChanged:
        return "settings_changed";
    case EventKind::Start:
        return "start";
    case EventKind::Exit:
        return "exit";
    case EventKind::VideoFrozen:
        return "video_frozen";
    case EventKind::VideoBlack:
        return "video_black";
    case EventKind::VideoStopped:
        return "video_stopped";
    }
    return "unknown";
}

std::string_view EventKindLabel(EventKind kind) {
    switch (kind) {
    case EventKind::AlertStateChanged:
        return "Alert state changed";
    case EventKind::SourceSelected:
        return "Source selected";
    case EventKind::SourceConnected:
        return "Source connected";
    case EventKind::SourceLost:
        return "Source lost";
    case EventKind::SourceBack:
        return "Source back";
    case EventKind::RelaySwitched:
        return "Relay switched";
    case EventKind::StatusClientConnected:
        return "Status client connected";
    case EventKind::StatusClientLeft:
        return "Status client left";
    case EventKind::StatusClientRejected:
        return "Status client rejected";
    case EventKind::SettingsChanged:
        return "Settings changed";
    case EventKind::Start:
        return "Start";
    case EventKind::Exit:
        return "Exit";
    case EventKind::VideoFrozen:
        return "Video frozen";
    case EventKind::VideoBlack:
        return "Video black";
    case EventKind::VideoStopped:
        return "Video stopped";
    }
    return "Unknown";
}

// Searches in order, so the first of two equal names wins. The pointer leads into this record's
// fields and lasts only as long as they do. Null means no such field, unlike a found field that
// holds std::monostate.
const FieldValue* EventRecord::Find(std::string_view name) const {
    for (const EventField& f : fields) {
        if (f.name == name) return &f.value;
    }
    return nullptr;
}

std::string FormatUtcMs(int64_t timeMs) {
    using namespace std::chrono;
    sys_time<milliseconds> t{milliseconds{timeMs}};
    // floor rounds towards the past, which keeps the time of day non-negative before 1970 too: -1
    // gives 1969-12-31T23:59:59.999Z. 1781234567890 is day 20616 plus 12167.890 seconds, so
    // 2026-06-12T03:22:47.890Z.
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss<milliseconds> hms{t - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()),
                  int(hms.subseconds().count()));
    return buf;
}

} // namespace tessaly::meter::events
