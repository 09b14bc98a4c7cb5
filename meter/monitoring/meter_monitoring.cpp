// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/meter_monitoring.h"

#include <QSysInfo>
#include <chrono>
#include <cmath>
#include <limits>

#include "common/line_writer.h"
#include "common/tessaly_conf.h"
#include "common/version.h"
#include "meter/model/output_settings.h"
#include "meter/model/state_texts.h"
#include "meter/monitoring/event_makers.h"
#include "meter/monitoring/health_check.h"
#include "platform/bus/bus.h"

namespace tessaly::meter {

namespace {

// After this long without a frame a connected source counts as lost; a capture loop
// that has not turned for this long is stuck.
constexpr int64_t kFramesLostMs = 2000;
// The tick period that CheckHealth hands to the judge beside the time of the last tick; it has to
// follow the real pace of the level tick, or the age of that tick is judged by the wrong measure.
constexpr int64_t kLevelTickMs = 280;

// Failures of the log file, the hooks and the HTTP status; never waits for a reader.
void StderrLine(const std::string& line) {
    LogLine(LogPriority::Error, line);
}

void WarningLine(const std::string& line) {
    LogLine(LogPriority::Warning, line);
}

// An empty text means no device. The settings events and the snapshot both use this text, so a
// change here shows in both.
std::string DeviceText(uint8_t code) {
    if (code == kDeviceNone) return {};
    if (code == kDeviceDefault) return "default";
    return "device " + std::to_string(code);
}

std::string OnOff(bool on) {
    return on ? "on" : "off";
}

// The hooks the file asks for (bounded in number, exec_timeout checked); its faults are
// said on standard error and the rest still counts.
net::AlertHookConfig HookConfigFrom(const ConfFile& conf) {
    // Faults are collected while reading and do not stop it: the returned config holds what could
    // be read.
    std::vector<ConfError> errors;
    net::AlertHookConfig config = net::ReadAlertHookConfig(conf.global, errors);
    for (const ConfError& e : errors)
        StderrLine("tessaly: " + FormatConfError(e));
    return config;
}

// Compares the lines by text and position, so the same hooks in another order count as changed and
// are built again by Reload. The timeout counts too, as it applies to the programs.
bool SameHooks(const net::AlertHookConfig& a, const net::AlertHookConfig& b) {
    auto same = [](const std::vector<net::HookLine>& x, const std::vector<net::HookLine>& y) {
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i].text != y[i].text) return false;
        return true;
    };
    return same(a.webhooks, b.webhooks) && same(a.execs, b.execs) &&
           a.execTimeoutMs == b.execTimeoutMs;
}

net::RulesSnapshot RulesSnapshotOf(const AlertRules& rules) {
    net::RulesSnapshot out;
    out.channels.clear();
    // Bit c - 1 stands for channel c: a mask of binary 101 gives channels 1 and 3. The shift binds
    // tighter than the &, so no more brackets are needed.
    for (int c = 1; c <= kMaxRuleChannel; ++c)
        if (rules.channels >> (c - 1) & 1) out.channels.push_back(c);
    out.eachChannel = rules.mode == ChannelMode::Each;
    // Dividing by 1000.0 keeps the fraction: 1500 ms becomes 1.5 s.
    out.restoreDelayS = rules.restoreDelayMs / 1000.0;
    out.highReleaseDb = rules.highReleaseDb;
    // Without a limit the snapshot's field keeps its default and is not set to zero.
    if (rules.noAudioAfterMs) out.noAudioAfterS = *rules.noAudioAfterMs / 1000.0;
    out.audioHoldS = rules.audioHoldMs / 1000.0;
    return out;
}

} // namespace

int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Walks both maps side by side, which works because std::map keeps its keys sorted. From {a:1,
// b:2} to {b:3, c:4} it gives a: 1 to empty, b: 2 to 3, c: empty to 4. Each step moves at least
// one iterator on, so the walk ends.
std::vector<SettingChange> ChangedSettings(const SettingValues& before,
                                           const SettingValues& after) {
    std::vector<SettingChange> changes;
    auto b = before.begin();
    auto a = after.begin();
    while (b != before.end() || a != after.end()) {
        // The smaller key cannot come later in the other map, so it exists only in before. The end
        // checks come first, as an end iterator must not be dereferenced.
        if (a == after.end() || (b != before.end() && b->first < a->first)) {
            changes.push_back({b->first, b->second, {}});
            ++b;
        } else if (b == before.end() || a->first < b->first) {
            changes.push_back({a->first, {}, a->second});
            ++a;
        } else {
            if (a->second != b->second) changes.push_back({a->first, b->second, a->second});
            ++a;
            ++b;
        }
    }
    return changes;
}

MeterMonitoring::MeterMonitoring(const MeterState& state, CaptureBeats beats,
                                 std::optional<net::HttpListen> httpOption)
    : state_(state), beats_(beats), httpOption_(std::move(httpOption)) {}

MeterMonitoring::~MeterMonitoring() {
    // Its thread reads members declared after it: stop it first.
    if (http_) http_->Close();
}

void MeterMonitoring::Start(const ConfFile& conf, int meterNumber) {
    // The recorder doubles as the mark that Start has run, so a second call changes nothing.
    if (recorder_) return;
    meterNumber_ = meterNumber;

    const std::filesystem::path logFolder = events::EventLogFolderFromEnvironment();
    recorder_ = std::make_unique<events::EventRecorder>(std::make_unique<events::EventLogFile>(
        events::EventLogOptions{logFolder, meterNumber}, StderrLine));
    // Numbers go on from the last run's, and every record says which run it is.
    if (!logFolder.empty())
        recorder_->History().ContinueAfter(events::LastLoggedNumber(logFolder, meterNumber));
    // The feed takes its starting number from the history, after that has been moved on from the
    // log, so both count from the same place. This has to happen before the first record.
    feed_.ContinueAfter(recorder_->History().LastNumber());
    recorder_->History().SetIdentity(
        std::make_shared<const events::RunIdentity>(events::RunIdentity{
            events::NewRunId(), meterNumber, QSysInfo::machineHostName().toStdString()}));
    loudnessFolder_ = logFolder;
    loudness.StartLog(logFolder, meterNumber);
    MakeHooks(HookConfigFrom(conf));
    // Added only once the hooks exist, because Deliver uses hooks_ without a check. It is also
    // before the start event, so that event reaches the feed and the hooks.
    recorder_->AddListener([this](const events::EventRecord& r) { Deliver(r); });

    // Both are set before the HTTP server can ask for the health: a last tick of 0 would look like
    // a meter thread that has stood still for a long time.
    capturing_ = true;
    lastTickMs_ = SteadyNowMs();
    // StartHttp hands web_ to the server, so it must be filled first.
    web_ = WebSiteFor(conf);
    StartHttp(HttpListenFor(meterNumber, conf));
    recorder_->Record(events::StartEvent(TESSALY_VERSION, meterNumber));
    // These came in before the recorder existed. They follow the start event, in the order they
    // arrived, and go straight to the recorder.
    for (events::EventDraft& draft : early_)
        recorder_->Record(std::move(draft));
    early_.clear();
    // From here on every change of these is an event; what the file and the command
    // line set at start is the starting point.
    settings_ = CurrentSettings();
    Publish();
}

void MeterMonitoring::Publish() {
    if (!recorder_) return;
    // The snapshot is handed over before the wake, so the server's thread finds the new state when
    // it looks.
    published_.Publish(Snapshot());
    if (http_) http_->Wake();
    if (http_)
        for (const std::string& line : http_->TakeNotes())
            StderrLine(line);
}

void MeterMonitoring::MakeHooks(const net::AlertHookConfig& config) {
    hookConfig_ = config;
    // The hooks get a callback and not a fixed identity, because the title and the source name can
    // change while the hooks live.
    hooks_ = std::make_unique<net::AlertHooks>(
        hookConfig_, [this] { return Identity(); }, StderrLine);
}

std::string MeterMonitoring::Reload(const ConfFile& conf) {
    const net::AlertHookConfig hooks = HookConfigFrom(conf);
    // Compared before hookConfig_ is overwritten by MakeHooks. Unchanged hooks are left alone,
    // with whatever they are still sending.
    const bool hooksChanged = !SameHooks(hooks, hookConfig_);
    if (hooksChanged) {
        // What the old hooks hold still goes out; new events go to the new ones.
        if (hooks_) retiredHooks_.push_back(std::move(hooks_));
        MakeHooks(hooks);
    }
    std::string text = std::string("hooks ") + (hooksChanged ? "changed" : "unchanged") + " (" +
                       std::to_string(hooks.webhooks.size()) + " webhooks, " +
                       std::to_string(hooks.execs.size()) + " programs)";

    const net::HttpListen where = HttpListenFor(meterNumber_, conf);
    const std::string place = where.address + ":" + std::to_string(where.port);
    net::WebSite web = WebSiteFor(conf);
    // One that could not listen before is tried again.
    if (where == httpWhere_ && web == web_ && (http_ || !where.enabled))
        return text + ", HTTP unchanged (" + (where.enabled ? place : "off") + ")";
    // Set before StartHttp, which builds the new server from it. A change of the allowed networks
    // or the walls alone is enough to get here, even when address and port stay the same.
    web_ = std::move(web);
    // The address file goes first, so walls are not pointed at a server that is closing. The old
    // server is closed and destroyed before the new one starts, since both may want the same port.
    addressFile_.reset();
    if (http_) http_->Close();
    http_.reset();
    StartHttp(where);
    if (!where.enabled) return text + ", HTTP off";
    return text + ", HTTP " + (http_ ? "now on " : "not served on ") + place;
}

// Address and port are parsed separately: a faulty port does not discard a good address. When a
// key is repeated, its last line counts. A faulty value stays empty, so ResolveHttpListen chooses
// as if the key were not there.
net::HttpListen MeterMonitoring::HttpListenFor(int meterNumber, const ConfFile& conf) const {
    std::optional<std::string> address;
    std::optional<uint16_t> port;
    if (const ConfEntry* e = conf.global.Last("http_listen")) {
        net::Parsed<std::string> parsed = net::ParseHttpAddress(e->value);
        if (parsed.value)
            address = parsed.value;
        else
            WarningLine(FormatConfError({e->line, parsed.error}) + " (the default is used)");
    }
    if (const ConfEntry* e = conf.global.Last("http_port")) {
        net::Parsed<uint16_t> parsed = net::ParseHttpPort(e->value);
        if (parsed.value)
            port = parsed.value;
        else
            WarningLine(FormatConfError({e->line, parsed.error}) + " (the default is used)");
    }
    return net::ResolveHttpListen(meterNumber, address, port, httpOption_);
}

net::WebSite MeterMonitoring::WebSiteFor(const ConfFile& conf) const {
    net::WebSite web;
    std::vector<std::string> allow;
    // Unlike http_listen, every line of this key counts, and so does every wall line below.
    for (const ConfEntry* e : conf.global.All("http_allow")) {
        allow.push_back(e->value);
    }
    std::vector<std::string> errors;
    web.allow = net::HttpAllow::FromLines(allow, &errors);
    for (const std::string& error : errors)
        WarningLine("tessaly: tessaly.conf: " + error + " (left out)");
    if (web.allow.Restricted() && web.allow.Networks().empty())
        WarningLine("tessaly: tessaly.conf: http_allow names no network: only this host may "
                    "use the HTTP status");
    for (const ConfEntry* e : conf.global.All("wall")) {
        if (std::optional<net::WallPeer> peer = net::ParseWallPeer(e->value))
            web.peers.push_back(*peer);
        else
            WarningLine(
                FormatConfError({e->line, "wall must be HOST:PORT, not \"" + e->value + "\""}) +
                " (left out)");
    }
    web.runtimeFolder = bus::PrivateRuntimeFolder("tessaly");
    return web;
}

// The wanted place is kept even when HTTP is off or listening fails: Reload compares against it,
// and a null http_ tells it that an enabled server is not running.
void MeterMonitoring::StartHttp(const net::HttpListen& where) {
    httpWhere_ = where;
    if (!where.enabled) return;
    http_ = std::make_unique<net::HttpStatusServer>(*this, net::HttpServerLimits{}, web_);
    std::string error;
    if (!http_->Listen(where, &error)) {
        // The meter's alarms matter more than its status page: it runs on without.
        StderrLine("tessaly: HTTP status not served on " + where.address + ":" +
                   std::to_string(where.port) + ": " + error);
        http_.reset();
        return;
    }
    // The port is asked of the listening server and not taken from the request, here and in the
    // address file, so both name the port really served.
    LogLine(LogPriority::Info,
            "tessaly: HTTP status on " + where.address + ":" + std::to_string(http_->Port()));
    // Written only after Listen has succeeded, so a wall does not find an address where nobody
    // answers.
    addressFile_ = std::make_unique<net::HttpAddressFile>(
        web_.runtimeFolder, net::HostMeter{meterNumber_, where.address, http_->Port()});
}

// Runs for each event the recorder takes: first the feed for the HTTP readers, then the hooks,
// then the listeners in the order they were added, as their ids rise.
void MeterMonitoring::Deliver(const events::EventRecord& record) {
    feed_.Add(record);
    hooks_->OnEvent(record);
    // A listener may remove itself (a table closing): walk a copy of the ids.
    std::vector<int> ids;
    for (const auto& [id, listener] : listeners_)
        ids.push_back(id);
    for (int id : ids) {
        // Looked up again because an earlier listener may have removed this one during the same
        // event; it is then skipped.
        auto it = listeners_.find(id);
        if (it != listeners_.end()) it->second(record);
    }
}

// An event takes one of four ways: dropped after Exit, held while a tick is judged, recorded at
// once, or kept for Start. The early store stops at 1000, so later ones are dropped and it cannot
// grow without end if Start does not come.
void MeterMonitoring::Record(events::EventDraft draft) {
    if (exited_) return;
    if (holding_)
        held_.push_back(std::move(draft));
    else if (recorder_)
        recorder_->Record(std::move(draft));
    else if (early_.size() < 1000)
        early_.push_back(std::move(draft));
}

// Only queued here; JudgeTick turns the notes into events and empties the queue.
void MeterMonitoring::NoteRelay(int channel, bool on) {
    relayNotes_.push_back({channel, on});
}

void MeterMonitoring::NoteStatusClient(events::EventDraft draft,
                                       events::ClientEvents::Change change, int clients) {
    // One change can yield several drafts or none. What is only counted comes out later as a
    // summary, through clientEvents_.Tick in JudgeTick.
    for (events::EventDraft& d :
         clientEvents_.Changed(std::move(draft), change, clients, SteadyNowMs()))
        Record(std::move(d));
}

void MeterMonitoring::NoteSourceSelected(const std::string& name, const std::string& address) {
    sourceName_ = name;
    sourceAddress_ = address;
    // A loss belonged to the source before; the new one starts without it. State is set and
    // published before the event is recorded, so a hook or listener sees the new name.
    sourceLost_ = false;
    Publish();
    Record(events::SourceSelectedEvent(name));
}

void MeterMonitoring::NoteConnected(bool connected) {
    // Repeated reports of the same state are ignored, so one connection gives one event.
    if (connected == connected_) return;
    connected_ = connected;
    sourceLost_ = false;
    // Counts the connection itself as a sign of life. Otherwise the time of an old frame, or 0,
    // would make the first tick report the source as lost; now it has the full kFramesLostMs to
    // send something.
    if (connected) frames.lastFrameMs = SteadyNowMs();
    Publish();
    // Only the connection is recorded here. A disconnection just changes the state and the
    // snapshot.
    if (connected) Record(events::SourceConnectedEvent(sourceName_, sourceAddress_));
}

void MeterMonitoring::AfterTick(std::optional<events::EventDraft> alarmChange) {
    // From here Record puts events in held_, including those made deep inside JudgeTick. The
    // alarm's own change goes in first and so comes out first.
    holding_ = true;
    if (alarmChange) Record(std::move(*alarmChange));
    JudgeTick();
    Publish();
    // Must be off before the loop: with it on, Record would append to held_ while the loop walks
    // it, and nothing would reach the recorder.
    holding_ = false;
    for (events::EventDraft& draft : held_)
        Record(std::move(draft));
    held_.clear();
}

void MeterMonitoring::JudgeTick() {
    const int64_t steadyMs = SteadyNowMs();
    // The switches are fed in before relayEvents_.Tick, so that call already knows of everything
    // that happened in this tick.
    for (const RelayNote& note : relayNotes_)
        for (events::EventDraft& draft : relayEvents_.Switched(note.channel, note.on, steadyMs))
            Record(std::move(draft));
    relayNotes_.clear();
    for (events::EventDraft& draft : relayEvents_.Tick(steadyMs))
        Record(std::move(draft));
    if (auto summary = clientEvents_.Tick(steadyMs)) Record(std::move(*summary));
    // Destroys a replaced set of hooks once its webhooks are idle and no program runs or waits.
    // Doing this sooner would cut off alerts it still holds.
    std::erase_if(retiredHooks_, [](const std::unique_ptr<net::AlertHooks>& h) {
        return h->Webhooks().Idle() && h->Programs().Running() == 0 && h->Programs().Waiting() == 0;
    });

    if (connected_) {
        // A last frame 1999 ms old still counts as flowing, one 2000 ms old does not. Together
        // with sourceLost_ this gives one event when frames stop and one when they return, not one
        // per tick.
        const bool flowing = SteadyNowMs() - frames.lastFrameMs.load() < kFramesLostMs;
        if (!flowing && !sourceLost_) {
            sourceLost_ = true;
            Record(events::SourceLostEvent(sourceName_));
        } else if (flowing && sourceLost_) {
            sourceLost_ = false;
            Record(events::SourceBackEvent(sourceName_, sourceAddress_));
        }
    }

    // Comes after the check above, because it reads sourceLost_ to decide whether loudness is
    // being measured.
    TickLoudness();
    JudgeVideo();

    // The heartbeat of the meter's thread, read by CheckHealth. It is set before the return below,
    // so it also beats before Start.
    lastTickMs_ = SteadyNowMs();
    // Before Start there is no starting point to compare with; Start takes one itself.
    if (!recorder_) return;
    SettingValues now = CurrentSettings();
    if (now != settings_) {
        // One event for each field that differs. The new values then become the starting point, so
        // the same change is not reported again at the next tick.
        for (const SettingChange& c : ChangedSettings(settings_, now))
            Record(events::SettingsChangedEvent(c.field, c.oldValue, c.newValue));
        settings_ = std::move(now);
    }
}

void MeterMonitoring::TickLoudness() {
    // Measured while frames of the chosen source come; the judged channels carry audio
    // while the alarm sees any (not no source, not no audio).
    const bool measuring = state_.source.receiving && !sourceLost_;
    const events::AlarmState state = state_.alarm.named;
    const bool audio =
        state != events::AlarmState::NoSource && state != events::AlarmState::NoAudio;
    const loudness::LoudnessTick tick = loudness.Tick(events::NowUtcMs(), measuring, audio);
    // Indexed by the alarm's number, so the order must follow the LoudnessAlarm enum.
    // loudnessSets_ uses the same index.
    static constexpr events::EventKind kKinds[] = {
        events::EventKind::LoudnessHigh, events::EventKind::LoudnessLow,
        events::EventKind::TruePeak, events::EventKind::IntegratedOff};
    for (const loudness::LoudnessAlarmChange& c : tick.changes) {
        const size_t i = size_t(c.alarm);
        // Counts only the setting of an alarm, not its clearing, so the total can serve as a
        // counter that does not fall.
        if (c.set) ++loudnessSets_[i];
        Record(events::LoudnessAlarmEvent(kKinds[i], c.set, c.value, c.limit,
                                          c.alarm == loudness::LoudnessAlarm::TruePeak ? "dBTP"
                                                                                       : "LUFS"));
    }
    if (!tick.logError.empty()) StderrLine("tessaly: loudness log: " + tick.logError);
}

// Called on the HTTP server's thread. It uses only the meter number and the folder, both set in
// Start before the server exists, and reads the rows from the log, so the live loudness state is
// not touched.
std::string MeterMonitoring::LoudnessLogJson(int64_t fromMs, int64_t toMs) const {
    const loudness::ComplianceQuery query{fromMs, toMs};
    return loudness::ComplianceJson(
        meterNumber_, query,
        loudness::ReadComplianceRows(loudnessFolder_, meterNumber_, fromMs, toMs));
}

void MeterMonitoring::JudgeVideo() {
    // In the order of the video conditions, as the condition's number is the index here and in
    // videoSinceUtcMs_.
    static constexpr events::EventKind kKinds[kVideoConditions] = {events::EventKind::VideoFrozen,
                                                                   events::EventKind::VideoBlack,
                                                                   events::EventKind::VideoStopped};
    const int64_t now = SteadyNowMs();
    for (const VideoChange& change : video.Judge(now)) {
        const int i = int(change.condition);
        // Uses the same now as Judge. A condition that began at 10000 and clears at 14500 lasted
        // 4500 ms; when it is being set, 0 is passed instead.
        const int64_t lasted = now - video.SinceMs(change.condition);
        // The start is kept in UTC for readers outside, to whom the steady clock means nothing. It
        // is not reset on clearing, so it tells of the present only while the condition is active.
        if (change.set) videoSinceUtcMs_[size_t(i)] = events::NowUtcMs();
        Record(events::VideoConditionEvent(kKinds[i], change.set, sourceName_,
                                           change.set ? 0 : lasted));
    }
}

void MeterMonitoring::Exit() {
    if (exited_) return;
    // The minute under way is not lost at an orderly exit.
    if (const std::string error = loudness.Flush(); !error.empty())
        StderrLine("tessaly: loudness log: " + error);
    if (recorder_) {
        // Recorded before exited_ is set, since Record drops everything after that. The flush
        // waits at most a second, so a slow disk cannot hold up the exit.
        recorder_->Record(events::ExitEvent());
        if (events::EventLogFile* log = recorder_->Log()) log->Flush(std::chrono::seconds(1));
    }
    exited_ = true;
    // Same order as in Reload: the address is withdrawn before the server closes.
    addressFile_.reset();
    if (http_) http_->Close();
}

int MeterMonitoring::AddListener(Listener listener) {
    listeners_[nextListener_] = std::move(listener);
    // Ids only go up, so an old id kept by a closed watcher cannot remove someone else's listener.
    return nextListener_++;
}

void MeterMonitoring::RemoveListener(int id) {
    // An id that is not there, or was removed already, does nothing.
    listeners_.erase(id);
}

// Settings are compared as text by JudgeTick. A setting missing from this list changes without an
// event, and the names here become the field names in the events.
SettingValues MeterMonitoring::CurrentSettings() const {
    const Thresholds& t = state_.thresholds;
    const OutputState& o = state_.outputs;
    return {
        {"ok_high_db", std::to_string(t.okHighDb)},
        {"ok_low_db", std::to_string(t.okLowDb)},
        {"low_no_db", std::to_string(t.lowNoDb)},
        {"timeout_s", std::to_string(t.timeoutSec)},
        {"main_device", DeviceText(o.mainDevice)},
        {"aux_device", DeviceText(o.auxDevice)},
        {"alerts_on_main", OnOff(o.alertsOnMain)},
        {"alerts_on_aux", OnOff(o.alertsOnAux)},
        {"ident_output", OnOff(o.identOutputOn)},
        {"swap_relay", OnOff(o.swapRelayChannels)},
        {"ident", state_.identText},
    };
}

net::MeterIdentity MeterMonitoring::Identity() const {
    net::MeterIdentity id;
    id.meter = meterNumber_;
    id.title = TitleText(state_);
    id.source = sourceName_;
    id.host = QSysInfo::machineHostName().toStdString();
    return id;
}

// Copies the state into a value of its own, so the HTTP thread can work from it while the meter's
// thread goes on changing state_.
net::MeterSnapshot MeterMonitoring::Snapshot() const {
    const MeterState& m = state_;
    net::MeterSnapshot s;
    s.meter = meterNumber_;
    s.host = QSysInfo::machineHostName().toStdString();
    // Before Start there is no run to name, and the field keeps its default.
    if (recorder_ && recorder_->History().Identity()) s.run = recorder_->History().Identity()->run;
    s.title = TitleText(m);
    s.statusPort = m.clients.listening ? m.clients.port : 0;
    s.source.name = sourceName_;
    s.source.wanted = m.source.wanted;
    // A source that sends nothing is not connected, though the capture still waits.
    const bool capturing = m.source.receiving;
    // While the capture receives, exactly one of connected and lost is true; when it does not,
    // both are false.
    s.source.connected = capturing && !sourceLost_;
    s.source.lost = capturing && sourceLost_;
    // Without a capture these fields keep their defaults, so details of an earlier source are not
    // shown. A lost source still shows them.
    if (capturing) {
        s.source.address = sourceAddress_;
        const AudioFormat& f = m.source.format;
        if (f.sampleRate > 0 && f.channels > 0)
            s.source.audioFormat =
                std::to_string(f.sampleRate) + " Hz, " + std::to_string(f.channels) + " ch";
        s.source.videoPresent = m.source.video == SignalPhase::Present;
        // Tally 1 is program and 2 is preview; with any other value both stay false.
        s.source.tallyProgram = m.source.tally == 1;
        s.source.tallyPreview = m.source.tally == 2;
    }
    const VideoInfo v = video.Info();
    s.video.present = v.present;
    s.video.width = v.width;
    s.video.height = v.height;
    s.video.format = v.format;
    s.video.rate = v.nominalRate;
    s.video.receivedRate = v.receivedRate;
    for (int i = 0; i < kVideoConditions; ++i) {
        s.video.active[size_t(i)] = video.Active(VideoCondition(i));
        s.video.sinceMs[size_t(i)] = videoSinceUtcMs_[size_t(i)];
    }
    s.alertCode = int(m.alarm.code);
    s.alarmState = m.alarm.named;
    s.alarmSinceMs = m.alarm.sinceMs;
    s.alarmChannel = m.alarm.channel;
    s.changesInto = m.alarm.changesInto;
    s.readoutDbu = m.levels.peakDbu;
    // The read-out's held peak of the judged channels, as the window shows it; the
    // alert level is its own value.
    s.peakDbu = m.levels.peakDbu;
    s.alertLevelDbu = m.levels.alertLevelDbu;
    s.readoutText = ReadoutText(m.levels.peakDbu);
    s.channelReadout = ChannelLineText(m);
    {
        // The result of the latest loudness tick. AfterTick publishes after JudgeTick, so the
        // snapshot there carries the values judged in the same tick.
        const loudness::LoudnessTick& tick = loudness.Last();
        const loudness::LoudnessValues& v = tick.values;
        // Infinite and NaN readings become empty here, so JSON shows null and the metrics show
        // minus infinity. The range is passed on as it is, and readers check measuring for it.
        auto value = [](double x) {
            return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
        };
        net::LoudnessSnapshot& l = s.loudness;
        l.measuring = tick.measuring;
        l.momentary = value(v.momentary);
        l.shortTerm = value(v.shortTerm);
        l.integrated = value(v.integrated);
        l.rolling = value(v.rolling);
        l.range = v.range;
        l.truePeak = value(v.truePeak);
        l.truePeakMax = value(v.truePeakMax);
        const loudness::LoudnessRules& rules = loudness.Rules();
        // Whole seconds, cut and not rounded: 90500 ms gives 90.
        l.windowSeconds = int(rules.windowMs / 1000);
        l.target = rules.target;
        l.tolerance = rules.tolerance;
        for (size_t i = 0; i < l.active.size(); ++i)
            l.active[i] = loudness.Alarms().Active(loudness::LoudnessAlarm(i));
        l.setCount = loudnessSets_;
    }
    const Thresholds& t = m.thresholds;
    s.okHighDb = int(t.okHighDb);
    s.okLowDb = int(t.okLowDb);
    s.lowNoDb = int(t.lowNoDb);
    s.timeoutSec = int(t.timeoutSec);
    s.rules = RulesSnapshotOf(m.rules);
    s.relayFound = m.relay.found;
    s.relayChannelA = m.relay.channelA;
    s.relayChannelB = m.relay.channelB;
    s.mainOutput = {DeviceText(m.outputs.mainDevice), m.outputs.alertsOnMain};
    s.auxOutput = {DeviceText(m.outputs.auxDevice), m.outputs.alertsOnAux};
    s.alertSenderOn = m.outputs.alertSenderRunning;
    s.statusClients = m.clients.count;
    s.runtime = m.versions.runtime;
    s.runtimeKind = m.versions.runtimeKind;
    s.version = m.versions.program;
    // Relaxed is enough: each counter is read for itself and no other data depends on its order.
    s.audioFrames = frames.audio.load(std::memory_order_relaxed);
    s.videoFrames = frames.video.load(std::memory_order_relaxed);
    // Lines can be lost in two ways that the log counts separately; the snapshot shows their sum.
    if (recorder_ && recorder_->Log())
        s.eventLogLinesLost = recorder_->Log()->Dropped() + recorder_->Log()->LostLines();
    s.logLinesDropped = LogLinesDropped();
    if (hooks_) {
        s.hooks = hooks_->Stats();
    }
    s.startMs = m.startMs;
    s.nowMs = events::NowUtcMs();
    return s;
}

const events::EventHistory& MeterMonitoring::History() const {
    // Returned before Start so that callers get a valid reference. It is static because the
    // reference must outlive the call.
    static const events::EventHistory empty(1);
    return recorder_ ? recorder_->History() : empty;
}

net::MeterSnapshot MeterMonitoring::LatestSnapshot() const {
    net::MeterSnapshot s = *published_.Latest();
    // The copy may be as old as the last publish, so the time is set again to that of the answer.
    // Only the copy is changed, not the shared snapshot.
    s.nowMs = events::NowUtcMs();
    return s;
}

net::EventPage MeterMonitoring::Events(uint64_t since, size_t limit, size_t maxBytes) const {
    return feed_.Since(since, limit, maxBytes);
}

net::Health MeterMonitoring::CheckHealth() const {
    // Atomics only: a frozen meter thread must not freeze this answer too.
    net::HealthBeats beats;
    beats.nowMs = SteadyNowMs();
    beats.lastTickMs = lastTickMs_.load();
    beats.tickPeriodMs = kLevelTickMs;
    const bool capturing = capturing_.load();
    // A null pointer means there is no capture, and only the value 1 counts as connected. Until
    // Start has set capturing_, the beats are left out.
    beats.connected = capturing && beats_.connected && beats_.connected->load() == 1;
    // Stays 0 when there is no capture or Start has not run.
    beats.lastCaptureMs = capturing && beats_.loopBeatMs ? beats_.loopBeatMs->load() : 0;
    return net::JudgeHealth(beats);
}

} // namespace tessaly::meter
