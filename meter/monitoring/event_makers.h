// SPDX-License-Identifier: Apache-2.0
// The drafts of each event kind, so that every caller names the details alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "meter/monitoring/event_record.h"

namespace tessaly::meter::events {

// `from`/`to` are alarm state names (alarm_state.h); a level of minus infinity is kept
// as null. `channel` is the audio channel whose level decided the change, when known.
EventDraft AlertStateChangedEvent(std::string_view from, std::string_view to, double levelDbu,
                                  int64_t previousLastedMs,
                                  std::optional<int> channel = std::nullopt);
EventDraft SourceSelectedEvent(std::string_view name);
EventDraft SourceConnectedEvent(std::string_view name, std::string_view address);
EventDraft SourceLostEvent(std::string_view name);
EventDraft SourceBackEvent(std::string_view name, std::string_view address);
EventDraft RelaySwitchedEvent(int channel, bool on);
// A relay channel started flashing (switching on and off at the alarm's pace)...
EventDraft RelayFlashingStartedEvent(int channel);
// ... and held still again: `on` is where it rests, `switches` how often it switched.
EventDraft RelayFlashingEndedEvent(int channel, bool on, uint64_t switches);
EventDraft StatusClientConnectedEvent(std::string_view peer, int clients);
EventDraft StatusClientLeftEvent(std::string_view peer, int clients);
EventDraft StatusClientRejectedEvent(std::string_view peer);
// Status client changes not recorded one by one within `seconds`, counted.
EventDraft StatusClientsSummaryEvent(uint64_t connected, uint64_t left, uint64_t rejected,
                                     int clients, int64_t seconds);
EventDraft SettingsChangedEvent(std::string_view field, std::string_view oldValue,
                                std::string_view newValue);
EventDraft StartEvent(std::string_view version, int meter);
EventDraft ExitEvent();
// A loudness alarm (loudness_high, loudness_low, true_peak or integrated_off) set or
// cleared: the value measured then (minus infinity kept as null) and its limit, in
// `unit` ("LUFS" or "dBTP").
EventDraft LoudnessAlarmEvent(EventKind kind, bool set, double value, double limit,
                              std::string_view unit);
bool IsLoudnessEvent(EventKind kind);
// `kind`: VideoFrozen, VideoBlack or VideoStopped; "state" is "set" or "clear", and a
// clear tells how long the condition lasted.
EventDraft VideoConditionEvent(EventKind kind, bool set, std::string_view source,
                               int64_t lastedMs = 0);

} // namespace tessaly::meter::events
