// SPDX-License-Identifier: Apache-2.0
// Reading order: construction and the views; start-up (Start, then FinishInstanceCensus
// once the meter has its number); the level tick (LevelTick: the read-out, the alarm
// change through the fan-out, and RefreshState, from which AfterTick hands /status and
// /metrics their snapshot before it tells the tick's events); the operator's commands;
// what the capture reports; the bus and status clients; the settings file; the exit.
#include "meter/app/meter.h"
#include "meter/app/setup_warnings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "common/bus_messages.h"
#include "common/line_writer.h"
#include "common/tessaly_conf.h"
#include "common/version.h"
#include "draw/ident_picture.h"
#include "draw/operator_message.h"
#include "draw/picture_text.h"
#include "meter/model/state_texts.h"
#include "meter/monitoring/event_makers.h"
#include "meter/outputs/output_mixer.h"
#include "meter/settings/conf_keys.h"
#include "meter/settings/settings_folder.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/runtime_selection.h"

namespace tessaly::meter {

namespace {

const QString kQuitCaption = QStringLiteral("Quit NDI VelmoraMeter");
// Displays count a meter as gone after three seconds without an announcement.
constexpr int kAnnounceRepeatMs = 1000;

// "%i.%i.%i.%i" of the program's version (major, minor, build, revision).
QString FileVersionText() {
    QStringList parts = QString::fromLatin1(TESSALY_VERSION).split('.');
    while (parts.size() < 4)
        parts << QStringLiteral("0");
    QStringList numbers;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        int n = parts[i].toInt(&ok);
        if (!ok) return {};
        numbers << QString::number(n);
    }
    return numbers.join('.');
}

} // namespace

template <typename Fn> void Meter::OnMeterThread(Fn fn) {
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

Meter::Meter(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)),
      outputs_([](const std::string& text) { TellOperator(QString::fromStdString(text)); }),
      fanOut_({relayBoard_, server_, peaks_, toneStep_, views_, statusPictures_,
               [this](AlertState state) { AnnounceState(int(state)); },
               [this](int channel, bool on) { monitoring_->NoteRelay(channel, on); }}),
      alarmTracker_(events::NowUtcMs()) {
    state_.startMs = alarmTracker_.SinceMs();
    state_.source.wanted = options_.sourceText.toStdString();
    state_.versions.program = TESSALY_VERSION;
    // The capture reaches the meter through its private interfaces.
    session_ = std::make_unique<CaptureSession>(static_cast<CaptureView&>(*this),
                                                static_cast<FrameSink&>(*this));
    monitoring_ = std::make_unique<MeterMonitoring>(
        state_, CaptureBeats{&session_->m_connected, &session_->m_loopBeatMs}, options_.http);
    monitoring_->AddListener(
        [this](const events::EventRecord& record) { views_.ShowEvent(record); });
    connect(&sources_, &SourcePoller::changed, this,
            [this] { views_.ShowSources(sources_.Logic()); });
    // Their periods are behaviour (the tick's 280 ms times every alarm): coarse timers
    // would round them by up to 5 %.
    for (QTimer* timer : {&censusTimer_, &levelTick_})
        timer->setTimerType(Qt::PreciseTimer);
    connect(&levelTick_, &QTimer::timeout, this, &Meter::LevelTick);
    connect(&censusTimer_, &QTimer::timeout, this, &Meter::FinishInstanceCensus);
    announceTimer_.setInterval(kAnnounceRepeatMs);
    connect(&announceTimer_, &QTimer::timeout, this,
            [this] { AnnounceState(int(alert_.m_alertState.load())); });
    numberLock_ = options_.numberLock;
}

Meter::~Meter() {
    Teardown();
}

bool Meter::AddView(MeterView& view) {
    return views_.Add(view);
}

void Meter::RemoveView(MeterView& view) {
    views_.Remove(view);
}

const MeterState& Meter::State() {
    RefreshState();
    return state_;
}

Meter::EventList Meter::RecentEvents() const {
    const events::EventHistory& history = monitoring_->History();
    return {history.NewestFirst(history.Capacity()), history.Capacity()};
}

Meter::LoudnessPlot Meter::RecentLoudness() const {
    return {monitoring_->loudness.History().Points(),
            loudness::PlotLimitsOf(monitoring_->loudness.Rules())};
}

void Meter::Show(unsigned parts) {
    views_.ShowState(state_, parts);
}

// Start-up: the pieces in order, then, once the census has given the meter its number,
// its file, rules, monitoring and source.

bool Meter::Start() {
    // The number first, so that meters started one after another number themselves in
    // that order whatever their census timing; its port is tried first. --meter N
    // listens on meter N's port only: a display set to it must find this meter.
    if (!numberLock_)
        numberLock_ = options_.meterNumber > 0 ? MeterNumberLock::Claim(options_.meterNumber)
                                               : MeterNumberLock::ClaimLowest();
    server_.StartStatusServer(numberLock_ ? numberLock_->Number() - 1 : -1,
                              options_.meterNumber > 0);
    listenPort_ = server_.m_listenPort;
    // The local bus: census and state messages between meters and displays.
    bus_ = bus::BusEndpoint::Open();
    if (bus_) {
        busNotifier_ = std::make_unique<QSocketNotifier>(bus_->Fd(), QSocketNotifier::Read);
        connect(busNotifier_.get(), &QSocketNotifier::activated, this, &Meter::OnBusReadable);
    }
    state_.versions.file = FileVersionText().toStdString();

    statusPictures_.LoadAll();
    if (barsPicture_.CreateBlank(384, 216, 255)) barsPicture_.DrawColourBars();
    alert_.m_alertState = AlertState::NoSource;
    fanOut_.ShowStatePicture(AlertState::NoSource);
    session_->m_connected = 0;

    const auto& runtime = ndi::ActiveRuntime();
    for (const auto& warning : runtime.warnings)
        LogLine(LogPriority::Warning, "tessaly: " + warning);
    LogLine(runtime.refused ? LogPriority::Error : LogPriority::Info, runtime.Line());
    if (const std::string hint = runtime.Hint(); !hint.empty())
        LogLine(LogPriority::Info, "NDI runtime: " + hint);
    if (runtime.refused) {
        TellOperator(QString::fromStdString(runtime.Line()));
        return false;
    }
    if (!NDIlib_initialize()) {
        TellOperator(NDIlib_is_supported_CPU() ? QStringLiteral("Cannot run NDI.")
                                               : QStringLiteral("Cannot run NDI. Unsupported CPU"));
        return false;
    }
    ndiReady_ = true;
    NdiFindSettings startupSettings;
    startupSettings.show_local_sources = true;
    startupFinder_ = NDIlib_find_create_v2(&startupSettings);
    if (!startupFinder_) {
        TellOperator(QStringLiteral("Cannot run NDI: the NDI runtime gives no source finder."));
        return false;
    }
    census_.StartInstanceCensus(options_.censusId ? options_.censusId
                                                  : uint32_t(QCoreApplication::applicationPid()));
    instanceIndex_ = census_.m_instanceIndex;
    censusTimer_.start(100);

    // Sound outputs: Main on the default device, Aux none.
    identText_ = QStringLiteral("KORVEX NDI® Velmora Meter");
    audioStarted_ = true;
    if (!outputs_.Start()) {
        // A broken monitor output must not disable the alarms: go on as if "None" were
        // chosen for Main.
        TellOperator(QStringLiteral("Unable to open default wave mapper device"));
        outputs_.m_settings.m_mainDevice = kDeviceNone;
    }

    Thresholds& t = alert_.m_thresholds;
    t.timeoutSec = 1;
    t.okLowDb = 15;
    t.lowNoDb = 36;
    t.okHighDb = 12;
    alert_.ResetCountdowns();
    savedThresholds_ = t;
    UpdateControls();

    SetReference(Reference::Ebu);
    levelTick_.start(280);

    sources_.Start();
    outputs_.m_settings.m_relayFound = uint8_t(relayBoard_.FindRelay());
    SyncRelaySettings();

    std::srand(unsigned(std::time(nullptr)));
    if (!options_.sourceText.isEmpty()) WatchForSource();
    state_.startupComplete = true;
    return true;
}

void Meter::FinishInstanceCensus() {
    censusTimer_.stop();
    // The census still runs, as peers expect its messages; but meters started together
    // all hear the others answer 0 and would choose alike. The lock decides (taken at
    // start-up, or now if a number has come free since).
    if (census_.FinishInstanceCensus() < 0) return;
    if (!numberLock_)
        numberLock_ = options_.meterNumber > 0 ? MeterNumberLock::Claim(options_.meterNumber)
                                               : MeterNumberLock::ClaimLowest();
    if (!numberLock_) {
        // End through the cancel path, without saving, and say why: a supervisor must
        // not take this for a meter that ended well.
        LogLine(LogPriority::Error, NoMeterNumberText(options_.meterNumber));
        exitStatus_ = kNoMeterNumberStatus;
        instanceIndex_ = 0;
        Teardown();
        Finish();
        return;
    }
    const int chosen = numberLock_->Number() - 1;
    census_.m_instanceIndex = chosen;
    instanceIndex_ = chosen;
    session_->SetInstanceNumber(chosen + 1);
    identText_ = QStringLiteral("KORVEX NDI® Velmora Meter No %1").arg(chosen + 1);
    state_.meterNumber = chosen + 1;
    state_.clients.port = listenPort_;
    Show(unsigned(StatePart::Title));
    if (instanceIndex_ != 0)
        settingsFileName_ = QStringLiteral("last%1.kvx").arg(instanceIndex_ + 1);
    // Displays that follow this number learn of a restart at once.
    numberKnown_ = true;
    AnnounceState(int(alert_.m_alertState.load()));
    announceTimer_.start();
    // From here on this meter owns its file; before it, a save could overwrite another
    // instance's settings (or its own with defaults).
    settingsLoaded_ = true;
    // Read once: the alarm rules and the monitoring both take their keys from it.
    const ConfFile conf = LoadConf(ConfPath());
    LoadAlertRules(conf, chosen + 1, alert_.Rules());
    LoadSettingsFile(settingsFileName_);
    ApplyCommandLineSettings();
    RefreshState();
    monitoring_->Start(conf, chosen + 1);
    // A unit that only says which meter to run finds its source in the file.
    if (options_.sourceText.isEmpty())
        if (const ConfEntry* source = conf.Meter(chosen + 1)->Last("source");
            source && !source->value.empty()) {
            options_.sourceText = QString::fromStdString(source->value);
            state_.source.wanted = source->value;
            WatchForSource();
        }
    if (options_.headless && options_.sourceText.isEmpty())
        LogLine(LogPriority::Warning, HeadlessWithoutSourceText(chosen + 1));
    service_.Ready();
}

void Meter::LoadAlertRules(const ConfFile& conf, int number, const AlertRules& base) {
    // The file is the user's text: its faults are reported, never a reason to stop.
    for (const ConfError& error : conf.errors)
        LogLine(LogPriority::Warning, "tessaly: " + FormatConfError(error));
    for (const ConfError& warning : UnknownConfKeys(conf))
        LogLine(LogPriority::Warning, "tessaly: " + FormatConfError(warning));
    AlertRules rules = base;
    if (const ConfSection* section = conf.Meter(number))
        for (const ConfError& error : ApplyAlertRules(*section, rules))
            LogLine(LogPriority::Warning, "tessaly: " + FormatConfError(error));
    // Checked when the command line was read.
    for (const auto& [key, value] : options_.alertRules)
        SetAlertRule(rules, key, value);
    SetAlertRules(rules);
    LoadVideoRules(conf.Meter(number));
}

void Meter::LoadVideoRules(const ConfSection* section) {
    VideoHealthRules rules;
    if (section)
        for (const ConfEntry& e : section->entries) {
            const auto& keys = VideoRuleKeys();
            if (std::find(keys.begin(), keys.end(), e.key) == keys.end()) continue;
            if (auto error = SetVideoRule(rules, e.key, e.value))
                LogLine(LogPriority::Warning,
                        "tessaly: " + FormatConfError({e.line, e.key + ": " + error->message +
                                                                   " (the default is used)"}));
        }
    // Checked when the command line was read.
    for (const auto& [key, value] : options_.videoRules)
        SetVideoRule(rules, key, value);
    monitoring_->video.SetRules(rules);
}

int Meter::LoadSettingsFile(const QString& fileName) {
    const auto path = SettingsFilePath(fileName.toStdString());
    SettingsLoad load = tessaly::meter::LoadSettingsFile(path, identFileText_);
    if (load.identText) identText_ = QString::fromStdU16String(*load.identText);
    if (load.message)
        TellOperator(QString::fromStdString(load.message->text),
                     QString::fromStdString(load.message->caption));
    if (!load.block) return 0;
    SettingsBlock live = LiveBlock();
    ApplySettingsBlock(*load.block, live, *this);
    reserved38_ = live.reserved38;
    return 1;
}

void Meter::ApplyCommandLineSettings() {
    const SettingOverrides& o = options_.settings;
    if (o.Empty()) return;
    if (o.ident) {
        identText_ = QString::fromStdString(*o.ident);
        if (auto warning = IdentCutWarning(identText_.toStdU16String()))
            LogLine(LogPriority::Warning, *warning);
        // A sender the file started shows the old text: it starts again with the new.
        if (alertSender_.Running()) {
            StopAlertSender();
            outputs_.m_settings.m_identOutputOn = uint8_t(StartAlertSender());
        }
    }
    SettingsBlock live = LiveBlock();
    ApplySettingsBlock(o.Over(live), live, *this);
}

SettingsBlock Meter::LiveBlock() const {
    const Thresholds& t = savedThresholds_;
    const OutputSettings& o = outputs_.m_settings;
    SettingsBlock b;
    b.timeout = t.timeoutSec;
    b.okHigh = t.okHighDb;
    b.okLow = t.okLowDb;
    b.lowNo = t.lowNoDb;
    b.swap = o.m_swapRelayChannels;
    b.alertsOnAux = o.m_alertsOnAux;
    b.alertsOnMain = o.m_alertsOnMain;
    b.identOutputOn = o.m_identOutputOn;
    b.mainDevice = o.m_mainDevice;
    b.auxDevice = o.m_auxDevice;
    b.reserved38 = reserved38_;
    b.relayFound = o.m_relayFound;
    b.relayChannelA = o.m_relayChannelA;
    b.relayChannelB = o.m_relayChannelB;
    b.deviceCount = o.m_waveDeviceCount;
    return b;
}

void Meter::WatchForSource() {
    connect(&sources_, &SourcePoller::changed, this, &Meter::PickSourceFromCommandLine,
            Qt::QueuedConnection);
    QTimer::singleShot(0, this, &Meter::PickSourceFromCommandLine);
    QTimer::singleShot(options_.sourceWaitMs, this, &Meter::ReportSourceWaiting);
}

void Meter::PickSourceFromCommandLine() {
    if (sourcePicked_ || exiting_) return;
    const SourceList& list = sources_.Logic();
    for (uint32_t i = 0; i < list.m_sourceCount && list.m_sources; ++i) {
        QString name = QString::fromUtf8(list.m_sources[i].name);
        if (name.contains(options_.sourceText, Qt::CaseInsensitive)) {
            sourcePicked_ = true;
            ChooseSource(int(i) + 1);
            // The list shows the pick as if the operator had made it.
            emit sources_.changed();
            return;
        }
    }
}

void Meter::ReportSourceWaiting() {
    if (sourcePicked_ || exiting_) return;
    // A misspelt --source would otherwise look like a meter that is simply idle.
    state_.source.phase = SourcePhase::Waiting;
    Show(unsigned(StatePart::Source));
    LogLine(LogPriority::Warning, "tessaly: " + SourceStatusText(state_.source));
}

// The level tick: the read-out, the alarm change through the fan-out, the events, and
// the state that /status, /metrics and the hooks are served from.

void Meter::LevelTick() {
    // The judged channels (the rules' choice) give the read-out and the alarm.
    const PeakReading& t = peaks_.Read();
    LevelState& levels = state_.levels;
    levels.peakDbu = t.PeakDbu();
    levels.alertLevelDbu = double(t.alertLevel);
    levels.channels = t.channels;
    state_.rules = alert_.Rules();
    Show(unsigned(StatePart::Levels));
    const uint32_t frames = session_->m_audioFramesSinceTick.exchange(0);
    // One fan-out: the change's effects, in the alarm law's order, to the outputs
    // (relay, bus, status clients, tone) and the observers (views, peaks).
    fanOut_.Apply(alert_.Tick(frames, session_->m_receiving == 1, t));
    WarnOfMissingRuleChannels(session_->m_audioChannels.load());
    // After the alarm has acted: events, hooks and settings watching come second.
    const int channel = alert_.AlarmChannel();
    std::optional<events::EventDraft> alarmChange = alarmTracker_.Update(
        int(alert_.m_alertState.load()), session_->m_receiving == 1,
        levels.peakDbu ? *levels.peakDbu : -std::numeric_limits<double>::infinity(),
        events::NowUtcMs(), channel > 0 ? std::optional<int>(channel) : std::nullopt);
    // The state after the tick: the loudness and picture judgements, the hooks and the
    // snapshot that /status and /metrics serve (on the HTTP thread) are taken from it;
    // the change is told once that snapshot is out.
    RefreshState();
    monitoring_->AfterTick(std::move(alarmChange));
    const loudness::LoudnessTick& loud = monitoring_->loudness.Last();
    views_.ShowLoudness(loud.values, loud.measuring);
    // A loudness alarm may hold a relay channel (loudness_relay).
    fanOut_.FollowLoudness(monitoring_->loudness.Alarms().AnyActive());
    // The watchdog is fed from here: a stuck event loop or capture loop starves it.
    service_.LevelTick(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count(),
                       session_->m_connected == 1, session_->m_loopBeatMs.load());
    ShowVideoCondition();
}

void Meter::RefreshState() {
    MeterState& s = state_;
    s.identText = identText_.toStdString();
    s.source.receiving = session_->m_receiving == 1;
    s.source.format = {session_->m_audioSampleRate.load(), session_->m_audioChannels.load()};
    s.source.tally = session_->m_tallyState.load();
    s.capture = {session_->m_connected == 1, session_->m_captureRun == 1};
    s.alarm.code = alert_.m_alertState.load();
    s.alarm.shown = fanOut_.ShownPicture();
    s.alarm.channel = alert_.AlarmChannel();
    s.alarm.named = alarmTracker_.Current();
    s.alarm.sinceMs = alarmTracker_.SinceMs();
    s.alarm.changesInto = alarmTracker_.ChangesInto();
    s.thresholds = alert_.m_thresholds;
    s.rules = alert_.Rules();
    s.videoRules = monitoring_->video.Rules();
    const loudness::LoudnessTick& loud = monitoring_->loudness.Last();
    s.loudness = {loud.values, loud.measuring, monitoring_->loudness.Measure().Read().generation};
    const OutputSettings& o = outputs_.m_settings;
    s.outputs.mainDevice = o.m_mainDevice.load();
    s.outputs.auxDevice = o.m_auxDevice.load();
    s.outputs.alertsOnMain = o.m_alertsOnMain.load() != 0;
    s.outputs.alertsOnAux = o.m_alertsOnAux.load() != 0;
    s.outputs.identOutputOn = o.m_identOutputOn != 0;
    s.outputs.swapRelayChannels = o.m_swapRelayChannels != 0;
    s.outputs.alertSenderRunning = alertSender_.Running();
    s.outputs.monitorGain = outputs_.m_monitorVolume.load();
    s.relay = {o.m_relayFound != 0, o.m_relayChannelA, o.m_relayChannelB};
    s.clients.listening = server_.Listening();
    s.clients.port = listenPort_;
    s.clients.count = server_.ClientCount();
    s.versions.runtime = ndi::ActiveRuntime().Version();
    s.versions.runtimeKind = ndi::ActiveRuntime().Kind();
    s.run.settingsFile = settingsFileName_.toStdString();
    s.run.settingsLoaded = settingsLoaded_;
    s.run.levelTickRunning = levelTick_.isActive();
    s.run.exiting = exiting_;
    s.run.exitStatus = exitStatus_;
}

void Meter::ShowVideoCondition() {
    static constexpr const char* kTexts[kVideoConditions] = {"VIDEO FROZEN", "VIDEO BLACK",
                                                             "VIDEO STOPPED"};
    QString text;
    for (int i = 0; i < kVideoConditions; ++i)
        if (monitoring_->video.Active(VideoCondition(i)))
            text += (text.isEmpty() ? QString() : QStringLiteral(", ")) +
                    QString::fromLatin1(kTexts[i]);
    fanOut_.FollowPicture(monitoring_->video.Rules().relay, !text.isEmpty());
    if (text == videoCondition_) return;
    videoCondition_ = text;
    views_.ShowVideoCondition(videoCondition_);
}

void Meter::WarnOfMissingRuleChannels(int sourceChannels) {
    if (sourceChannels <= 0) return;
    const std::pair<int, uint64_t> now{sourceChannels, alert_.Rules().channels};
    if (now == ruleChannelsWarned_) return;
    if (auto warning = MissingRuleChannelsWarning(now.second, sourceChannels)) {
        LogLine(LogPriority::Warning, *warning);
        ruleChannelsWarned_ = now;
    }
}

// The operator's commands.

void Meter::StopCapture() {
    session_->m_captureRun = 0;
    sources_.ResetSourceSelection();
}

void Meter::Disconnect() {
    StopCapture();
}

void Meter::ChooseSource(int index) {
    SourceList& list = sources_.Logic();
    state_.source.listEntry = list.OnSelectionChanged(index);
    state_.source.phase = SourcePhase::Picked;
    Show(unsigned(StatePart::Source));
    const NdiSource* sources = list.m_sources;
    const int sourceIndex = list.m_selIndex - 1;
    if (list.m_selIndex >= 1) {
        if (sources && sourceIndex < int(list.m_sourceCount)) {
            state_.source.name = sources[sourceIndex].name ? sources[sourceIndex].name : "";
            state_.source.address =
                sources[sourceIndex].address ? sources[sourceIndex].address : "";
            RefreshState();
            monitoring_->NoteSourceSelected(state_.source.name, state_.source.address);
        }
        outputs_.SilenceMain();
        session_->ConnectSource(sources, sourceIndex);
    }
}

void Meter::SourceListOpened() {
    StopCapture();
    SetSourcePhase(SourcePhase::Disconnecting);
}

void Meter::SourceChoiceCancelled() {
    SetSourcePhase(SourcePhase::Cleared);
}

void Meter::SetReference(Reference reference) {
    scaleIsEbu_ = reference == Reference::Ebu ? 1 : 0;
    state_.reference = reference;
    Show(unsigned(StatePart::Reference));
}

void Meter::ToggleReference() {
    SetReference(scaleIsEbu_ != 0 ? Reference::Smpte : Reference::Ebu);
}

void Meter::SetMonitorVolume(MonitorVolume volume) {
    static constexpr float kVolumes[] = {kVolumeMute, kVolumeDim, kVolumeFull};
    outputs_.m_monitorVolume = kVolumes[int(volume)];
    state_.outputs.monitorVolume = volume;
}

void Meter::ResetLoudness() {
    monitoring_->loudness.Measure().RequestReset();
    LogLine(LogPriority::Info, "tessaly: loudness reset");
}

ThresholdCheck Meter::SetThreshold(ThresholdField field, const std::string& text,
                                   ThresholdEntry entry) {
    const int index = int(field);
    static const ThresholdField fields[4] = {ThresholdField::OkHigh, ThresholdField::OkLow,
                                             ThresholdField::LowNo, ThresholdField::Timeout};
    Thresholds& t = alert_.m_thresholds;
    uint32_t* values[4] = {&t.okHighDb, &t.okLowDb, &t.lowNoDb, &t.timeoutSec};
    uint32_t* saved[4] = {&savedThresholds_.okHighDb, &savedThresholds_.okLowDb,
                          &savedThresholds_.lowNoDb, &savedThresholds_.timeoutSec};
    ThresholdCheck check = CheckThreshold(fields[index], text, *values[index]);
    *values[index] = check.value;
    // The alarm uses a clamped value at once, but only a valid entry is kept for the
    // file: the operator has not chosen the limit.
    if (check.message.empty() && entry == ThresholdEntry::Typed) *saved[index] = check.value;
    return check;
}

bool Meter::EditOutputSettings(const OutputSettingsEditor& edit) {
    if (session_->m_connected) {
        if (TellOperator(QStringLiteral("You must disconnect the NDI Source first"),
                         QStringLiteral("Change audio device settings"),
                         MessageButtons::OkCancel) == MessageAnswer::Ok)
            StopCapture();
        return false;
    }
    if (alertSender_.Running()) StopAlertSender();
    edit(outputs_, identText_, relayBoard_);
    SyncRelaySettings();
    OutputSettings& s = outputs_.m_settings;
    if (s.m_identOutputOn == 1 && !alertSender_.Running())
        s.m_identOutputOn = uint8_t(StartAlertSender());
    return true;
}

void Meter::SetAlertRules(const AlertRules& rules) {
    alert_.SetRules(rules);
    peaks_.Select(rules.channels);
    monitoring_->loudness.SetRules(rules.channels, rules.loudness);
    fanOut_.SetLoudnessRelay(rules.loudness.relay);
}

void Meter::SetVideoRules(const VideoHealthRules& rules) {
    monitoring_->video.SetRules(rules);
}

void Meter::ReloadConfiguration() {
    if (exiting_) return;
    if (!numberKnown_) {
        // The file is read when the number is known, in a moment.
        LogLine(LogPriority::Warning,
                "tessaly: tessaly.conf not reloaded: the meter has no number yet");
        return;
    }
    const int number = instanceIndex_ + 1;
    const ConfFile conf = LoadConf(ConfPath());
    const AlertRules before = alert_.Rules();
    // From the defaults: a rule taken out of the file goes back to its default.
    LoadAlertRules(conf, number, AlertRules{});
    const AlertRules& after = alert_.Rules();
    std::string rules = "alarm rules unchanged";
    if (after != before) {
        std::string changes;
        for (std::string_view key : kRuleKeys) {
            const std::string was = FormatAlertRule(before, key);
            const std::string now = FormatAlertRule(after, key);
            if (was == now) continue;
            if (!changes.empty()) changes += ", ";
            changes += std::string(key) + " " + (was.empty() ? "unset" : was) + " -> " +
                       (now.empty() ? "unset" : now);
        }
        rules = "alarm rules changed (" + changes + ")";
    }
    const std::string rest = monitoring_->Reload(conf);
    LogLine(LogPriority::Info, "tessaly: reloaded tessaly.conf: " + rules + ", " + rest);
}

// What the capture reports (CaptureView, FrameSink); the capture thread may call these.

void Meter::SetReferenceForFrameRate(Reference reference) {
    OnMeterThread([this, reference] { SetReference(reference); });
}

void Meter::SetSourcePhase(SourcePhase phase) {
    OnMeterThread([this, phase] {
        state_.source.phase = phase;
        Show(unsigned(StatePart::Source));
    });
}

void Meter::SourceConnected(const std::string& address, const std::string& name) {
    OnMeterThread([this, address, name] {
        state_.source.phase = SourcePhase::Connected;
        state_.source.address = address;
        state_.source.name = name;
        Show(unsigned(StatePart::Source));
    });
}

void Meter::AudioFound(AudioFormat format) {
    OnMeterThread([this, format] {
        state_.source.audio = SignalPhase::Present;
        state_.source.audioFound = format;
        Show(unsigned(StatePart::Audio));
    });
}

void Meter::VideoFound(VideoFormat format) {
    OnMeterThread([this, format] {
        state_.source.video = SignalPhase::Present;
        state_.source.videoFound = format;
        Show(unsigned(StatePart::Video));
    });
}

void Meter::SignalsEnded() {
    OnMeterThread([this] {
        state_.source.audio = SignalPhase::Ended;
        state_.source.video = SignalPhase::Ended;
        Show(unsigned(StatePart::Audio) | unsigned(StatePart::Video));
    });
}

void Meter::ShowConnectionPicture(ConnectionPicture picture) {
    OnMeterThread([this, picture] {
        state_.source.picture = picture;
        RefreshState();
        monitoring_->NoteConnected(picture != ConnectionPicture::Idle);
        Show(unsigned(StatePart::Connection));
    });
}

void Meter::ThreadCreationFailed() {
    TellOperator(QStringLiteral("Thread creation failed..."), QStringLiteral("NDI Receiver"),
                 MessageButtons::OkCancel);
}

void Meter::ProcessAudioFrame(const NdiAudioFrame& frame) {
    const FramePeaks peaks = peaks_.Process(frame, scaleIsEbu_ != 0);
    FrameCounters& counted = monitoring_->frames;
    counted.audio.fetch_add(1, std::memory_order_relaxed);
    const int64_t now = SteadyNowMs();
    counted.lastFrameMs.store(now, std::memory_order_relaxed);
    monitoring_->video.OnAudioFrame(now);
    monitoring_->loudness.Measure().Process(frame.data, frame.channels, frame.samples,
                                            frame.channel_stride, frame.sample_rate);
    // The view's meter bar model only holds atomics: safe from the capture thread.
    views_.ShowLevels(peaks);
    outputs_.ProcessFrame(frame, peaks_.ReferenceGain(), scaleIsEbu_ != 0, toneStep_);
}

void Meter::ProcessVideoFrame(const NdiVideoFrame& frame) {
    FrameCounters& counted = monitoring_->frames;
    counted.video.fetch_add(1, std::memory_order_relaxed);
    const int64_t now = SteadyNowMs();
    counted.lastFrameMs.store(now, std::memory_order_relaxed);
    monitoring_->video.OnVideoFrame(frame.data, frame.width, frame.height, frame.line_stride,
                                    frame.fourcc, frame.frame_rate_n, frame.frame_rate_d, now);
    // Capture thread: a window converts the picture for its box without waiting for a
    // paint; without one the picture has been received and is let go.
    views_.ShowVideoFrame(frame, session_->m_tallyState.load());
}

void Meter::ResetMeasurement() {
    fanOut_.ClearHeldPeaks();
    // No capture thread runs here (between connections).
    monitoring_->video.ResetCapture();
    // A new source (or none): its loudness is measured from its start.
    monitoring_->loudness.Measure().RequestReset();
}

// The local bus and the status clients (StatusServerHost).

void Meter::AnnounceState(int code) {
    if (bus_) bus_->Post(kStatusMessageName, kBusResponse, int64_t(instanceIndex_) * 16 + code);
}

void Meter::PostInstanceMessage(int64_t w, int64_t l) {
    if (bus_) bus_->Post(kInstanceMessageName, w, l);
}

void Meter::OnBusReadable() {
    // Read what is waiting, but at most a bounded number a turn: a program that keeps
    // posting cannot hold the level tick up (the socket stays readable for the rest).
    for (int n = 0; bus_ && n < 64; ++n) {
        auto message = bus_->Receive();
        if (!message) break;
        if (message->name == kInstanceMessageName)
            census_.OnInstanceMessage(message->w, message->l);
        else if (message->name == kStatusMessageName)
            OnStatusMessage(message->w, message->l);
    }
}

void Meter::OnStatusMessage(int64_t w, int64_t) {
    if (w == kBusRequest && bus_)
        bus_->Post(kStatusMessageName, kBusResponse,
                   int64_t(instanceIndex_) * 16 + int64_t(alert_.m_alertState.load()));
}

void Meter::StatusClientChanged(StatusClientChange change, const std::string& peer, int clients) {
    switch (change) {
    case StatusClientChange::Connected:
        monitoring_->NoteStatusClient(events::StatusClientConnectedEvent(peer, clients),
                                      events::ClientEvents::Change::Connected, clients);
        break;
    case StatusClientChange::Left:
        monitoring_->NoteStatusClient(events::StatusClientLeftEvent(peer, clients),
                                      events::ClientEvents::Change::Left, clients);
        break;
    case StatusClientChange::Rejected:
        monitoring_->NoteStatusClient(events::StatusClientRejectedEvent(peer),
                                      events::ClientEvents::Change::Rejected, clients);
        break;
    }
}

void Meter::SetClientIndicator(int colourIndex) {
    state_.clients.colour = colourIndex;
    Show(unsigned(StatePart::Clients));
}

void Meter::WatchSocket(int fd, int slot, bool watch) {
    if (!watch) {
        notifiers_.erase(fd);
        return;
    }
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, [this, slot] {
        if (slot < 0)
            server_.AcceptClient();
        else
            server_.OnClientReadable(slot);
    });
    notifiers_[fd] = std::move(notifier);
}

void Meter::RetryAcceptIn(int ms) {
    QTimer::singleShot(ms, this, [this] { server_.ResumeAccepting(); });
}

void Meter::StatusServerNote(const std::string& line) {
    LogLine(LogPriority::Error, line);
}

// The settings file and what it sets (SettingsTarget), the alert sender, the relay.

void Meter::SaveSettingsFile() {
    const auto path = SettingsFilePath(settingsFileName_.toStdString());
    if (auto message = tessaly::meter::SaveSettingsFile(
            path, LiveBlock(), identText_.toStdU16String(), identFileText_))
        TellOperator(QString::fromStdString(message->text),
                     QString::fromStdString(message->caption));
}

void Meter::SetTimeoutSec(uint32_t seconds) {
    alert_.m_thresholds.timeoutSec = savedThresholds_.timeoutSec = seconds;
}

void Meter::SetOkHighDb(uint32_t db) {
    alert_.m_thresholds.okHighDb = savedThresholds_.okHighDb = db;
}

void Meter::SetOkLowDb(uint32_t db) {
    alert_.m_thresholds.okLowDb = savedThresholds_.okLowDb = db;
}

void Meter::SetLowNoDb(uint32_t db) {
    alert_.m_thresholds.lowNoDb = savedThresholds_.lowNoDb = db;
}

void Meter::SetIdentOutputOn(uint8_t on) {
    outputs_.m_settings.m_identOutputOn = on;
}

void Meter::SetSwapRelayChannels(uint8_t swap) {
    outputs_.m_settings.m_swapRelayChannels = swap;
}

void Meter::SetAlertsOnAux(uint8_t on) {
    outputs_.m_settings.m_alertsOnAux = on;
}

void Meter::SetAlertsOnMain(uint8_t on) {
    outputs_.m_settings.m_alertsOnMain = on;
}

uint8_t Meter::RestoreOutputDevice(Output output, uint8_t code) {
    outputs_.RestoreOutputDevice(output, code);
    return outputs_.Code(output);
}

void Meter::UpdateControls() {
    state_.thresholds = alert_.m_thresholds;
    Show(unsigned(StatePart::Thresholds));
}

int Meter::StartAlertSender() {
    const ImageBuffer ident = MakeIdentPicture(identText_);
    const AlertSenderStart result = alertSender_.StartAlertSender(
        instanceIndex_, alert_.m_alertState, toneStep_, barsPicture_, ident, statusPictures_);
    if (result == AlertSenderStart::ThreadFailed)
        TellOperator(QString::fromLatin1(kCreateSenderFailedText),
                     QString::fromLatin1(kCreateSenderFailedCaption), MessageButtons::OkCancel);
    return StartedFlag(result);
}

void Meter::StopAlertSender() {
    alertSender_.StopAlertSender();
}

void Meter::SyncRelaySettings() {
    const OutputSettings& s = outputs_.m_settings;
    alert_.m_relayFound = s.m_relayFound;
    alert_.m_relayChannelA = s.m_relayChannelA;
    alert_.m_relayChannelB = s.m_relayChannelB;
    fanOut_.SetRelay({s.m_relayFound != 0, s.m_relayChannelA, s.m_relayChannelB});
}

// The exit.

void Meter::ConfirmExit() {
    if (exiting_) return;
    if (session_->m_connected) {
        if (TellOperator(QStringLiteral("You must disconnect the NDI Source first"), kQuitCaption,
                         MessageButtons::OkCancel) == MessageAnswer::Ok)
            StopCapture();
        return;
    }
    if (TellOperator(QStringLiteral("OK to exit?"), kQuitCaption, MessageButtons::OkCancel) !=
        MessageAnswer::Ok)
        return;
    if (settingsLoaded_ && !options_.noSave) SaveSettingsFile();
    Teardown();
    Finish();
}

void Meter::Shutdown() {
    if (exiting_) return;
    // Nobody is there to close a box: a failed save must not stop the exit.
    SignalPathScope signalPath;
    session_->m_captureRun = 0;
    // The capture thread hands its last texts to this thread: keep serving it while
    // waiting for it to end.
    QElapsedTimer waited;
    waited.start();
    while (session_->m_connected && waited.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (settingsLoaded_ && !options_.noSave) SaveSettingsFile();
    Teardown();
    Finish();
}

void Meter::Finish() {
    exiting_ = true;
    emit finishedRun();
}

void Meter::Teardown() {
    if (exiting_) return;
    service_.Stopping();
    monitoring_->Exit();
    censusTimer_.stop();
    levelTick_.stop();
    // A probe may still run (it is on the capture thread): it ends at its next pass.
    session_->m_captureRun = 0;
    announceTimer_.stop();
    // A capture thread that is still ending may be handing this thread a text.
    QElapsedTimer waited;
    waited.start();
    while (session_->m_connected && waited.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    session_->CloseCaptureThread();
    sources_.Shutdown();
    if (startupFinder_) NDIlib_find_destroy(startupFinder_);
    startupFinder_ = nullptr;
    session_->DestroyReceiver();
    StopAlertSender();
    if (ndiReady_) NDIlib_destroy();
    ndiReady_ = false;
    // Nothing watches any more: displays that follow this meter over the bus show that
    // no source is watched. (The relay board switches both channels off when it closes.)
    if (numberKnown_) AnnounceState(int(AlertState::NoSource));
    if (audioStarted_) {
        // Waiting is bounded: a device that stops returning buffers must not hang the
        // exit; closing it hands back what it still holds.
        outputs_.Drain(std::chrono::milliseconds(1000));
        audioStarted_ = false;
    }
}

} // namespace tessaly::meter
