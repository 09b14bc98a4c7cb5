// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/event_record.h"

#include <chrono>
#include <cstdio>
#include <random>

namespace tessaly::meter::events {

// Holds the fixed texts and helpers behind event records: two names for each kind, the routine
// test, run ids, detail lookup and UTC times. The functions keep no state between calls. The names
// are views of string literals, so they stay valid for the whole run. EventKindName's texts go
// into the log's JSON, so changing one changes what its readers must match.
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
    case EventKind::RelayFlashing:
        return "relay_flashing";
    case EventKind::StatusClientConnected:
        return "status_client_connected";
    case EventKind::StatusClientLeft:
        return "status_client_left";
    case EventKind::StatusClientRejected:
        return "status_client_rejected";
    case EventKind::StatusClientsSummary:
        return "status_clients_summary";
    case EventKind::SettingsChanged:
        return "settings_changed";
    case EventKind::Start:
        return "start";
    case EventKind::Exit:
        return "exit";
    case EventKind::LoudnessHigh:
        return "loudness_high";
    case EventKind::LoudnessLow:
        return "loudness_low";
    case EventKind::TruePeak:
        return "true_peak";
    case EventKind::IntegratedOff:
        return "integrated_off";
    case EventKind::VideoFrozen:
        return "video_frozen";
    case EventKind::VideoBlack:
        return "video_black";
    case EventKind::VideoStopped:
        return "video_stopped";
    }
    // Reached only by a value outside the enum. Without a default above, a compiler that warns of
    // unhandled enumerators can point out a new kind.
    return "unknown";
}

// A new kind needs a case both here and in EventKindName. The label cannot be derived from the
// name: integrated_off reads "Integrated off target".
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
    case EventKind::RelayFlashing:
        return "Relay flashing";
    case EventKind::StatusClientConnected:
        return "Status client connected";
    case EventKind::StatusClientLeft:
        return "Status client left";
    case EventKind::StatusClientRejected:
        return "Status client rejected";
    case EventKind::StatusClientsSummary:
        return "Status clients summary";
    case EventKind::SettingsChanged:
        return "Settings changed";
    case EventKind::Start:
        return "Start";
    case EventKind::Exit:
        return "Exit";
    case EventKind::LoudnessHigh:
        return "Loudness high";
    case EventKind::LoudnessLow:
        return "Loudness low";
    case EventKind::TruePeak:
        return "True peak";
    case EventKind::IntegratedOff:
        return "Integrated off target";
    case EventKind::VideoFrozen:
        return "Video frozen";
    case EventKind::VideoBlack:
        return "Video black";
    case EventKind::VideoStopped:
        return "Video stopped";
    }
    return "Unknown";
}

bool IsRoutineEvent(EventKind kind) {
    switch (kind) {
    case EventKind::RelaySwitched:
    case EventKind::RelayFlashing:
    case EventKind::StatusClientConnected:
    case EventKind::StatusClientLeft:
    case EventKind::StatusClientRejected:
    case EventKind::StatusClientsSummary:
        return true;
    // A kind not listed above counts as not routine, so a full history keeps it as long as it has
    // routine records to drop.
    default:
        return false;
    }
}

std::string NewRunId() {
    std::random_device random; // the kernel's random numbers
    std::string id;
    static constexpr char kHex[] = "0123456789abcdef";
    // Four words of 32 bits, eight digits each, make the 32 digits.
    for (int i = 0; i < 4; ++i) {
        const uint32_t word = random();
        // Highest four bits first, with leading zeros kept: the word 0x2A gives "0000002a", so the
        // length is the same for each id.
        for (int shift = 28; shift >= 0; shift -= 4)
            id += kHex[(word >> shift) & 0xF];
    }
    return id;
}

// Searches in order and returns the first match. The pointer leads into this record's own fields
// and ends with them. Null means no such field, which differs from a found value that holds
// std::monostate.
const FieldValue* EventRecord::Find(std::string_view name) const {
    for (const EventField& f : fields) {
        if (f.name == name) return &f.value;
    }
    return nullptr;
}

std::string FormatUtcMs(int64_t timeMs) {
    using namespace std::chrono;
    sys_time<milliseconds> t{milliseconds{timeMs}};
    // Rounds down, not towards zero, so the time of day is never negative: -1 ms falls on
    // 1969-12-31 at 23:59:59.999.
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss<milliseconds> hms{t - day};
    char buf[40];
    // Zeros pad each part to a fixed width, so times with four-digit years sort as text in time
    // order. 86400089 gives 1970-01-02T00:00:00.089Z, 24 characters, which leaves room in the
    // buffer for longer years.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()),
                  int(hms.subseconds().count()));
    return buf;
}

} // namespace tessaly::meter::events
