// SPDX-License-Identifier: Apache-2.0
// What the facility sees of a meter besides its window: the event history (memory, log
// file, standard error), the alert hooks and the HTTP status. The meter tells it what
// happens; it reads the rest from the meter's state (settings, and whether frames still
// arrive) once per level tick, after the alarm has acted, so nothing here delays an alarm.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/tessaly_conf.h"
#include "meter/loudness/loudness_monitor.h"
#include "meter/model/meter_state.h"
#include "meter/monitoring/alert_hooks.h"
#include "meter/monitoring/client_events.h"
#include "meter/monitoring/event_feed.h"
#include "meter/monitoring/event_recorder.h"
#include "meter/monitoring/http_listen.h"
#include "meter/monitoring/http_status_server.h"
#include "meter/monitoring/meter_snapshot.h"
#include "meter/monitoring/relay_events.h"
#include "meter/monitoring/snapshot_box.h"
#include "meter/monitoring/wall_meters.h"
#include "meter/monitoring/web_site.h"
#include "meter/video/video_health.h"

namespace tessaly::meter {

// Counted by the capture thread (relaxed atomics: one add per frame).
struct FrameCounters {
    std::atomic<uint64_t> audio{0};
    std::atomic<uint64_t> video{0};
    std::atomic<int64_t> lastFrameMs{0}; // steady clock
};

// Milliseconds of the steady clock, for the frame and capture heartbeats.
int64_t SteadyNowMs();

// The capture's own heartbeats (atomics of the capture session), read by the health
// check on the HTTP server's thread; null: no capture.
struct CaptureBeats {
    const std::atomic<int>* connected = nullptr;
    const std::atomic<int64_t>* loopBeatMs = nullptr;
};

// The values whose changes are recorded as "settings changed", by field name.
using SettingValues = std::map<std::string, std::string>;
// Fields whose values differ or appear in only one of the two, in name order.
struct SettingChange {
    std::string field, oldValue, newValue;
};
std::vector<SettingChange> ChangedSettings(const SettingValues& before, const SettingValues& after);

class MeterMonitoring : public net::MeterStatusSource {
public:
    using Listener = std::function<void(const events::EventRecord&)>;

    // `state`: the meter's, read on the meter's thread (it must outlive this).
    // `httpOption`: the command line's --http, over the configuration file.
    MeterMonitoring(const MeterState& state, CaptureBeats beats,
                    std::optional<net::HttpListen> httpOption);
    ~MeterMonitoring() override;
    MeterMonitoring(const MeterMonitoring&) = delete;
    MeterMonitoring& operator=(const MeterMonitoring&) = delete;

    // Once the instance number is known: the log file, the hooks, the HTTP status, and
    // the start event followed by what happened before.
    void Start(const ConfFile& conf, int meterNumber);
    bool Started() const { return recorder_ != nullptr; }
    // SIGHUP: the hooks and the HTTP status from a re-read tessaly.conf, each built again
    // only when its lines changed. Returns what became of them, for the meter's line.
    std::string Reload(const ConfFile& conf);
    // Kept until Start when it comes earlier.
    void Record(events::EventDraft draft);
    // Relay switches come in the middle of the alarm's tick: they are recorded after
    // the state change that caused them.
    void NoteRelay(int channel, bool on);
    // A status client came, left or was refused: recorded one by one, or counted when
    // they come by the thousand.
    void NoteStatusClient(events::EventDraft draft, events::ClientEvents::Change change,
                          int clients);
    void NoteSourceSelected(const std::string& name, const std::string& address);
    void NoteConnected(bool connected);
    // After every level tick, with the alarm state's own change if it changed. The
    // tick's events go out only after the snapshot that shows their cause, so no one
    // who hears of a change can read the state from before it.
    void AfterTick(std::optional<events::EventDraft> alarmChange = std::nullopt);
    // The orderly exit: records it and waits briefly for the log file.
    void Exit();

    // The event table and other watchers; main thread.
    int AddListener(Listener listener);
    void RemoveListener(int id);

    uint16_t HttpPort() const { return http_ ? http_->Port() : 0; }

    // The meter's state now; main thread. The HTTP status gets a copy after each tick.
    net::MeterSnapshot Snapshot() const;
    const events::EventHistory& History() const;

    // MeterStatusSource: on the HTTP server's thread, from what was handed over.
    net::MeterSnapshot LatestSnapshot() const override;
    net::EventPage Events(uint64_t since, size_t limit, size_t maxBytes) const override;
    net::Health CheckHealth() const override;
    std::string LoudnessLogJson(int64_t fromMs, int64_t toMs) const override;

    FrameCounters frames;
    // The loudness: measured by the capture thread, judged and logged after each tick.
    loudness::LoudnessMonitor loudness;
    // The capture thread hands it every picture and sound frame; judged after each tick.
    VideoHealth video;

private:
    SettingValues CurrentSettings() const;
    net::MeterIdentity Identity() const;
    void StartHttp(const net::HttpListen& where);
    // The pages' keys (http_allow, wall), faults reported.
    net::WebSite WebSiteFor(const ConfFile& conf) const;
    // Where the HTTP status listens: --http, else the file's keys (faults reported).
    net::HttpListen HttpListenFor(int meterNumber, const ConfFile& conf) const;
    void MakeHooks(const net::AlertHookConfig& config);
    void Deliver(const events::EventRecord& record);
    void JudgeVideo();
    // The tick's own events: relay, clients, source lost or back, loudness, picture,
    // settings.
    void JudgeTick();
    // Hands the current state to the HTTP status and writes its lines for the operator.
    void Publish();
    // The loudness of the tick: alarms' events and the compliance log.
    void TickLoudness();

    const MeterState& state_;
    CaptureBeats beats_;
    std::optional<net::HttpListen> httpOption_;
    int meterNumber_ = 0;
    std::unique_ptr<events::EventRecorder> recorder_;
    std::unique_ptr<net::AlertHooks> hooks_;
    net::AlertHookConfig hookConfig_;
    // Hooks replaced by a reload, kept until they have delivered what they hold.
    std::vector<std::unique_ptr<net::AlertHooks>> retiredHooks_;
    net::HttpListen httpWhere_;
    std::unique_ptr<net::HttpStatusServer> http_;
    net::WebSite web_;
    // Tells the walls of this host where this meter serves.
    std::unique_ptr<net::HttpAddressFile> addressFile_;
    std::vector<events::EventDraft> early_;
    // While a tick is judged: its events, released after its snapshot is published.
    bool holding_ = false;
    std::vector<events::EventDraft> held_;
    struct RelayNote {
        int channel;
        bool on;
    };
    std::vector<RelayNote> relayNotes_;
    events::RelayEvents relayEvents_;
    events::ClientEvents clientEvents_;
    std::map<int, Listener> listeners_;
    int nextListener_ = 1;
    SettingValues settings_;
    std::string sourceName_, sourceAddress_;
    bool connected_ = false;
    bool sourceLost_ = false;
    bool exited_ = false;
    std::array<uint64_t, loudness::kLoudnessAlarmCount> loudnessSets_{};
    // Written once at Start, before the HTTP thread starts: read there afterwards.
    std::filesystem::path loudnessFolder_;
    std::array<int64_t, kVideoConditions> videoSinceUtcMs_{};

    // Shared with the HTTP server's thread.
    net::SnapshotBox published_;
    net::EventFeed feed_;
    std::atomic<int64_t> lastTickMs_{0}; // steady clock
    std::atomic<bool> capturing_{false}; // Start has run: the capture's beats count
};

} // namespace tessaly::meter
