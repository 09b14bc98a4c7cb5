// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/status_answers.h"

#include <cmath>

#include "meter/monitoring/event_json.h"
#include "meter/monitoring/event_record.h"
#include "meter/monitoring/hook_metrics.h"
#include "meter/monitoring/json_text.h"
#include "meter/monitoring/json_writer.h"
#include "meter/monitoring/loudness_answers.h"
#include "meter/monitoring/prometheus_text.h"

namespace tessaly::meter::net {

using events::AlarmState;
using events::AlarmStateName;
using events::kAlarmStateCount;

// Renders one meter snapshot, or one page of events, as the text of an HTTP answer. StatusJson and
// MetricsText read nothing but the snapshot they are given, so the figures in one answer belong
// together. EventsJson joins events that are JSON already, and ErrorJson makes the small body of a
// failure. MeterStream also calls StatusJson, both for the state it sends and to find out whether
// that state changed.
std::string StatusJson(const MeterSnapshot& s) {
    JsonWriter w;
    w.Int("meter", s.meter).Str("title", s.title).Int("status_port", s.statusPort);
    // Open and Close must pair up: tally lies inside source, so the first Close ends tally and the
    // second ends source.
    w.Open("source")
        .Str("name", s.source.name)
        .Str("address", s.source.address)
        .Bool("connected", s.source.connected)
        .Bool("lost", s.source.lost)
        .Str("audio_format", s.source.audioFormat)
        .Bool("video", s.source.videoPresent)
        .Open("tally")
        .Bool("program", s.source.tallyProgram)
        .Bool("preview", s.source.tallyPreview)
        .Close()
        .Close();
    w.Open("video")
        .Bool("present", s.video.present)
        .Int("width", s.video.width)
        .Int("height", s.video.height)
        .Str("format", s.video.format)
        .Num("rate", s.video.rate)
        .Num("received_rate", s.video.receivedRate);
    // kConditions, active and sinceMs share one index, so a condition added or moved in one has to
    // be added or moved in all three.
    for (size_t i = 0; i < s.video.kConditions.size(); ++i) {
        w.Open(s.video.kConditions[i]).Bool("active", s.video.active[i]);
        // sinceMs has a meaning only while the condition is active; otherwise nullopt is passed in
        // place of a time.
        if (s.video.active[i])
            w.Str("since", events::FormatUtcMs(s.video.sinceMs[i]));
        else
            w.Num("since", std::nullopt);
        w.Close();
    }
    w.Close();
    w.Open("alert")
        .Int("code", s.alertCode)
        .Str("state", AlarmStateName(s.alarmState))
        .Str("since", events::FormatUtcMs(s.alarmSinceMs))
        .Int("channel", s.alarmChannel)
        .Close();
    // StateKey in meter_stream.cpp clears these three and statusClients before it compares states.
    // Another value that moves on every tick has to be cleared there too, or the stream sends the
    // full state with every publish.
    w.Num("readout_dbu", s.readoutDbu)
        .Num("peak_dbu", s.peakDbu)
        .Num("alert_level_dbu", s.alertLevelDbu);
    AddLoudnessJson(w, s.loudness);
    w.Open("thresholds")
        .Int("ok_high_db", s.okHighDb)
        .Int("ok_low_db", s.okLowDb)
        .Int("low_no_db", s.lowNoDb)
        .Int("timeout_s", s.timeoutSec)
        .Close();
    // The array is put together by hand and passed as raw JSON, which integers allow since they
    // need no escaping. Channels 1 and 2 give "[1,2]", an empty list "[]".
    std::string channels = "[";
    for (size_t i = 0; i < s.rules.channels.size(); ++i)
        channels += (i ? "," : "") + std::to_string(s.rules.channels[i]);
    channels += "]";
    w.Open("rules")
        .Raw("channels", channels)
        .Str("channel_mode", s.rules.eachChannel ? "each" : "loudest")
        .Num("restore_delay_s", s.rules.restoreDelayS)
        .Num("high_release_db", s.rules.highReleaseDb)
        .Num("no_audio_after_s", s.rules.noAudioAfterS)
        .Num("audio_hold_s", s.rules.audioHoldS)
        .Close();
    w.Open("relay")
        .Bool("found", s.relayFound)
        .Int("channel_a", s.relayChannelA)
        .Int("channel_b", s.relayChannelB)
        .Close();
    w.Open("outputs")
        .Open("main")
        .Str("device", s.mainOutput.device)
        .Bool("alerts", s.mainOutput.alerts)
        .Close()
        .Open("aux")
        .Str("device", s.auxOutput.device)
        .Bool("alerts", s.auxOutput.alerts)
        .Close()
        .Bool("alert_sender", s.alertSenderOn)
        .Close();
    w.Int("status_clients", s.statusClients).Str("runtime", s.runtime).Str("version", s.version);
    return w.Finish();
}

std::string EventsJson(const EventPage& page) {
    // Only a reservation: each event with its comma, and some room for the frame. If run or host
    // are longer, the string simply grows.
    size_t size = 160;
    for (const auto& e : page.events)
        size += e->size() + 1;
    std::string out;
    out.reserve(size);
    // A poller that last saw event 40 and now reads first 45 knows that 41 to 44 are no longer
    // kept. On an empty page first is last + 1, so a new meter answers 1 and 0.
    out += "{\"first\":" + std::to_string(page.first) + ",\"last\":" + std::to_string(page.last);
    // Numbers go on across runs; the run tells a poller that the meter started again.
    if (const auto& id = page.identity) {
        // Run and host are free text and go through the JSON escaping; the meter is a number.
        // Without an identity all three keys are left out.
        out += ",\"run\":";
        events::AppendJsonString(out, id->run);
        out += ",\"meter\":" + std::to_string(id->meter) + ",\"host\":";
        events::AppendJsonString(out, id->host);
    }
    out += ",\"events\":[";
    bool first = true;
    for (const auto& e : page.events) {
        if (!first) out += ',';
        first = false;
        // Copied in as it stands, so each stored event must be one complete JSON object.
        out += *e;
    }
    out += "]}";
    return out;
}

std::string ErrorJson(int status, std::string_view message) {
    return JsonWriter().Int("status", status).Str("error", message).Finish();
}

// Each Sample belongs to the Family call before it, so a block has to keep the two together and in
// that order.
std::string MetricsText(const MeterSnapshot& s) {
    // Every series carries the meter's number; its host and source are on
    // tessaly_meter_info alone, so a source renamed does not start new series everywhere.
    const Labels id = {{"meter", std::to_string(s.meter)}};
    // Works on a copy, so `id` keeps the meter label alone for the series that follow. Callers
    // that need more labels append them to the result.
    auto with = [&](std::string name, std::string value) {
        Labels l = id;
        l.emplace_back(std::move(name), std::move(value));
        return l;
    };
    ExpositionBuilder b;
    b.Family("tessaly_meter_info", "gauge",
             "1, labelled with the meter's identity: host, the source chosen and the source "
             "asked for with --source (empty: none), and the run (as on its events).");
    Labels identity = with("host", s.host);
    identity.emplace_back("source", s.source.name);
    identity.emplace_back("wanted_source", s.source.wanted);
    identity.emplace_back("run", s.run);
    // The value is a constant 1, as the labels carry the information; queries join it to the other
    // series on the meter label.
    b.Sample(identity, 1);
    b.Family(
        "tessaly_alert_state_code", "gauge",
        "Alert state code: 0 no source, 1 and 2 no audio (flash phases), 3 low, 4 ok, 5 high.");
    // This value swings between 1 and 2 while NO AUDIO flashes, although the alarm state stays the
    // same. tessaly_alarm_state below does not move with the flash.
    b.Sample(id, s.alertCode);
    b.Family("tessaly_alarm_state", "gauge", "1 for the current alarm state, 0 for the others.");
    // Every state has its series at all times, so a change turns one to 0 and another to 1 instead
    // of ending a series. The cast relies on the enum's values running from 0 to kAlarmStateCount
    // - 1.
    for (int i = 0; i < kAlarmStateCount; ++i) {
        auto state = static_cast<AlarmState>(i);
        b.Sample(with("state", std::string(AlarmStateName(state))), state == s.alarmState ? 1 : 0);
    }
    b.Family("tessaly_alarm_state_seconds", "gauge", "Seconds since the alarm state last changed.");
    // LatestSnapshot sets nowMs at the time of the call, so the age goes on growing even when the
    // meter publishes nothing new. The cast comes before the division to keep the fraction: 12500
    // ms gives 12.5.
    b.Sample(id, static_cast<double>(s.nowMs - s.alarmSinceMs) / 1000.0);
    b.Family("tessaly_alarm_state_changes_total", "counter",
             "Changes of the alarm state since the start, by the state changed to.");
    for (int i = 0; i < kAlarmStateCount; ++i) {
        // changesInto is indexed by the state's enum number, the same one that gives the label.
        b.Sample(with("state", std::string(AlarmStateName(static_cast<AlarmState>(i)))),
                 static_cast<double>(s.changesInto[static_cast<size_t>(i)]));
    }
    b.Family("tessaly_peak_dbu", "gauge",
             "Held audio peak of the judged channels at the last level tick in dBu (the "
             "read-out).");
    // Silence is written as -Inf, which keeps the series present; 0 would be a real level in dBu.
    b.Sample(id, s.peakDbu ? *s.peakDbu : -INFINITY);
    b.Family("tessaly_alert_level_dbu", "gauge",
             "Level the alarm compares with the thresholds in dBu (falls 4 dB a tick).");
    b.Sample(id, s.alertLevelDbu ? *s.alertLevelDbu : -INFINITY);
    b.Family("tessaly_source_connected", "gauge",
             "1 while frames come from the chosen source; 0 once it counts as lost.");
    b.Sample(id, s.source.connected ? 1 : 0);
    b.Family("tessaly_source_lost", "gauge",
             "1 while the chosen source sends no frames at all (counted as lost).");
    // Not simply the opposite of connected: lost needs a source that was captured, so before one
    // is chosen both are 0.
    b.Sample(id, s.source.lost ? 1 : 0);
    b.Family("tessaly_audio_frames_received_total", "counter", "Audio frames received.");
    b.Sample(id, static_cast<double>(s.audioFrames));
    b.Family("tessaly_video_frames_received_total", "counter", "Video frames received.");
    b.Sample(id, static_cast<double>(s.videoFrames));
    b.Family("tessaly_video_condition", "gauge",
             "1 while the picture is frozen, black, or stopped while sound flows.");
    // The labels come from kConditions, so they match the keys of the video object in /status.
    for (size_t i = 0; i < s.video.kConditions.size(); ++i)
        b.Sample(with("condition", s.video.kConditions[i]), s.video.active[i] ? 1 : 0);
    b.Family("tessaly_video_frame_rate", "gauge", "Video frames received a second.");
    b.Sample(id, s.video.receivedRate);
    b.Family("tessaly_status_clients", "gauge", "Remote displays connected to the status port.");
    b.Sample(id, s.statusClients);
    b.Family("tessaly_relay_found", "gauge", "1 when a relay board was found.");
    b.Sample(id, s.relayFound ? 1 : 0);
    // This call and the next one are given the same builder and may start families of their own,
    // so whatever follows them has to begin with a Family call.
    AddLoudnessMetrics(b, id, s.loudness);
    AddHookMetrics(b, id, s.hooks);
    b.Family("tessaly_event_log_lines_lost_total", "counter",
             "Event lines not written to the event log (queue full, file refused or failing).");
    b.Sample(id, static_cast<double>(s.eventLogLinesLost));
    b.Family("tessaly_log_lines_dropped_total", "counter",
             "Lines of standard error dropped while it was not read.");
    b.Sample(id, static_cast<double>(s.logLinesDropped));
    // Deprecated for process_start_time_seconds; kept while dashboards move.
    b.Family("tessaly_start_time_seconds", "gauge",
             "Deprecated, use process_start_time_seconds: start of the meter, seconds since 1970.");
    b.Sample(id, static_cast<double>(s.startMs) / 1000.0);
    b.Family("tessaly_build_info", "gauge",
             "1, labelled with the meter's version and the NDI runtime in use (own or vendor).");
    // Version and runtime are labels here alone, so an update starts one new series and leaves the
    // others running on.
    Labels info = with("version", s.version);
    info.emplace_back("runtime", s.runtimeKind);
    info.emplace_back("runtime_version", s.runtime);
    b.Sample(info, 1);
    return b.Text();
}

} // namespace tessaly::meter::net
