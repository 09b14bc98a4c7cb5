// SPDX-License-Identifier: Apache-2.0
// The meter: one watched NDI source, its level and alert machine, the relay, the sound
// outputs, the status server, the local bus and the instance census, the alert sender,
// the settings file, the start-up order, the timers and the exit. It needs no widget:
// views (the window CTessalyDlg, the headless log) are added and removed and shown what
// changed (MeterView); each tick's alarm change goes out through one AlarmFanOut; what
// the meter knows is one MeterState, read with State().
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/tessaly_conf.h"
#include "draw/status_pictures.h"
#include "meter/app/alarm_fan_out.h"
#include "meter/app/meter_options.h"
#include "meter/app/meter_view.h"
#include "meter/app/service_notify.h"
#include "meter/capture/capture_session.h"
#include "meter/capture/source_poller.h"
#include "meter/loudness/loudness_history.h"
#include "meter/loudness/loudness_plot.h"
#include "meter/model/alert_machine.h"
#include "meter/model/alert_rules.h"
#include "meter/model/meter_state.h"
#include "meter/model/peak_meter.h"
#include "meter/model/threshold_validation.h"
#include "meter/monitoring/meter_monitoring.h"
#include "meter/outputs/alert_sender.h"
#include "meter/outputs/instance_census.h"
#include "meter/outputs/meter_number_lock.h"
#include "meter/outputs/relay_board.h"
#include "meter/outputs/sound_outputs.h"
#include "meter/outputs/status_server.h"
#include "meter/settings/apply_settings.h"
#include "meter/settings/settings_file.h"
#include "meter/video/video_relay_hold.h"
#include "platform/bus/bus.h"

class QSocketNotifier;

namespace tessaly::meter {

struct MeterOptions {
    QString sourceText; // --source: pick the first source whose name contains it
    // The identifier the census uses for this meter; 0: the process id. Tests that
    // run several meters in one process give each its own.
    uint32_t censusId = 0;
    // After this long without a source matching sourceText the meter says it is waiting.
    int sourceWaitMs = 10000;
    // --no-save: the settings file is left as it is at exit.
    bool noSave = false;
    // The command line's settings: applied once the settings file is loaded.
    SettingOverrides settings = {};
    // --http: where the HTTP status listens, over tessaly.conf (nullopt: not given).
    std::optional<net::HttpListen> http = {};
    // The command line's alarm rules (key, value), already checked: applied over the
    // configuration file's [meter N] section.
    std::vector<std::pair<std::string, std::string>> alertRules = {};
    // The command line's picture rules (key, value), already checked, the same way.
    std::vector<std::pair<std::string, std::string>> videoRules = {};
    // --meter N (1 to 8): that number with its status port, HTTP port and files, or no
    // number at all; 0: the lowest free one.
    int meterNumber = 0;
    // A number already claimed (main refuses a taken --meter before any window); without
    // one the meter claims its number when the census ends.
    std::shared_ptr<MeterNumberLock> numberLock = {};
    // --headless: nobody can pick a source by hand, so a meter without one says so.
    bool headless = false;
};

class MeterProbe;

// The capture, the status server and the settings file reach the meter through the
// private interfaces below; its views through MeterView.
class Meter : public QObject,
              private CaptureView,
              private FrameSink,
              private StatusServerHost,
              private SettingsTarget {
    Q_OBJECT
    // Tests step a meter on a simulated clock (frames and ticks) through it.
    friend class MeterProbe;

public:
    using Options = MeterOptions;
    // The output settings dialog's work on the record it edits, the ident text and the
    // board (its "Find Relay"); it runs while the alert sender is stopped.
    using OutputSettingsEditor =
        std::function<void(SoundOutputs& outputs, QString& identText, RelayBoard& relay)>;

    explicit Meter(Options options = {}, QObject* parent = nullptr);
    ~Meter() override;

    // The views told of every change (at most MeterViews::kMaxViews; false when full). A
    // view is removed before it goes; removing waits for a capture-thread call into it.
    bool AddView(MeterView& view);
    void RemoveView(MeterView& view);
    // What the meter knows, its live counters read now; every view reads it.
    const MeterState& State();
    // The event history, newest first, and how many it keeps.
    struct EventList {
        std::vector<events::EventRecord> newestFirst;
        size_t capacity = 0;
    };
    EventList RecentEvents() const;
    // The last hour's loudness, for the plot, and the limits it marks.
    struct LoudnessPlot {
        std::vector<loudness::HistoryPoint> points;
        loudness::PlotLimits limits;
    };
    LoudnessPlot RecentLoudness() const;

    // Start-up sequence; returns false when it stopped early.
    bool Start();
    // Exit button and Esc: the exit confirmation.
    void ConfirmExit();
    // SIGTERM/SIGINT: stop the capture, wait for it, then exit without the question.
    void Shutdown();
    // SIGHUP without a window: reads tessaly.conf again (alarm rules, hooks, HTTP)
    // while the source stays connected, and says on standard error what changed.
    void ReloadConfiguration();

    // The operator's commands.
    void Disconnect();
    // An entry of the source list (0: its status line) was chosen.
    void ChooseSource(int index);
    // The source list opened: the capture stops. It closed without a choice.
    void SourceListOpened();
    void SourceChoiceCancelled();
    void ToggleReference();
    void SetMonitorVolume(MonitorVolume volume);
    // "Reset loudness" (and SIGUSR1): the integration starts again at the next frame.
    void ResetLoudness();
    // A threshold edit's text: the value kept, and a message when the text was refused.
    // Only a typed entry is kept for the settings file; a clamped limit serves the alarm
    // at once but stays out of the file.
    ThresholdCheck SetThreshold(ThresholdField field, const std::string& text,
                                ThresholdEntry entry = ThresholdEntry::Typed);
    // "Audio Alert Settings": false when it did not open (connected: the disconnect
    // question was asked). The alert sender stops while `edit` runs and starts again.
    bool EditOutputSettings(const OutputSettingsEditor& edit);
    // The alarm rules for this run (the configuration file is the user's and is not
    // rewritten): the alarm follows them from the next tick, the relay too.
    void SetAlertRules(const AlertRules& rules);
    // Judged from the next picture and tick; the relay follows at the next tick.
    void SetVideoRules(const VideoHealthRules& rules);

signals:
    // The program should end now (exit confirmed or shutdown finished).
    void finishedRun();

private:
    // The interfaces the meter's pieces call it through; nobody else calls these.
    // CaptureView: may be called on the capture thread.
    void SetSourcePhase(SourcePhase phase) override;
    void SourceConnected(const std::string& address, const std::string& name) override;
    void AudioFound(AudioFormat format) override;
    void VideoFound(VideoFormat format) override;
    void SignalsEnded() override;
    void ShowConnectionPicture(ConnectionPicture picture) override;
    void SetReferenceForFrameRate(Reference reference) override;
    void ThreadCreationFailed() override;

    // FrameSink: the capture thread's hand-offs.
    void ProcessAudioFrame(const NdiAudioFrame& frame) override;
    void ProcessVideoFrame(const NdiVideoFrame& frame) override;
    void ResetMeasurement() override;

    // StatusServerHost.
    int CurrentAlertState() override { return int(alert_.m_alertState.load()); }
    int InstanceIndex() override { return instanceIndex_; }
    void SetClientIndicator(int colourIndex) override;
    void StatusClientChanged(StatusClientChange change, const std::string& peer,
                             int clients) override;
    void RetryAcceptIn(int ms) override;
    void StatusServerNote(const std::string& line) override;
    void WatchSocket(int fd, int slot, bool watch) override;

    // SettingsTarget.
    void SetTimeoutSec(uint32_t seconds) override;
    void SetOkHighDb(uint32_t db) override;
    void SetOkLowDb(uint32_t db) override;
    void SetLowNoDb(uint32_t db) override;
    void SetIdentOutputOn(uint8_t on) override;
    bool AlertSenderRunning() override { return alertSender_.Running(); }
    void SetSwapRelayChannels(uint8_t swap) override;
    void SetAlertsOnAux(uint8_t on) override;
    void SetAlertsOnMain(uint8_t on) override;
    uint8_t RestoreOutputDevice(Output output, uint8_t code) override;
    void UpdateControls() override;
    // The alert sender (the meter's own NDI source): 1 when it started.
    int StartAlertSender() override;
    void StopAlertSender();

    // The level tick (every 280 ms): the read-out, the alarm and what watches it.
    void LevelTick();
    void WarnOfMissingRuleChannels(int sourceChannels);
    // Instance numbering and the local announcements.
    void FinishInstanceCensus();
    void OnBusReadable();
    void OnStatusMessage(int64_t w, int64_t l);
    // The settings file: saved at the confirmed exit and on SIGTERM, loaded once the
    // instance number is known.
    void SaveSettingsFile();
    int LoadSettingsFile(const QString& fileName);
    // The alert machine and the fan-out switch the relay channels the settings name.
    void SyncRelaySettings();
    // Stops the capture and clears the list's choice (Disconnect and its questions).
    void StopCapture();
    void PickSourceFromCommandLine();
    // Picks the first source whose name contains options_.sourceText, now and as the
    // list changes, and says so when none has matched after a while.
    void WatchForSource();
    void ReportSourceWaiting();
    void Teardown();
    // Runs fn on the meter's thread and returns once it has run there.
    template <typename Fn> void OnMeterThread(Fn fn);
    void SetReference(Reference reference);
    void PostInstanceMessage(int64_t w, int64_t l);
    SettingsBlock LiveBlock() const;
    // Posts this meter's state on the local bus.
    void AnnounceState(int code);
    void ApplyCommandLineSettings();
    // tessaly.conf's [meter N] rules over `base`, then the command line's.
    void LoadAlertRules(const ConfFile& conf, int number, const AlertRules& base);
    void LoadVideoRules(const ConfSection* section);
    void ShowVideoCondition();
    void Finish();
    // The values kept by the meter's pieces (limits, outputs, relay, clients, sender)
    // copied into the state, before a view or the monitoring reads it.
    void RefreshState();
    // Shows the state's `parts` in the views.
    void Show(unsigned parts);

    Options options_;
    MeterState state_;
    // Declared before every piece that calls them (the capture ends in its destructor).
    MeterViews views_;
    // Built first and destroyed last: the exit switches both channels off, and so does
    // its destruction before it closes the board.
    RelayBoard relayBoard_;
    // The two sound outputs with the output settings record (devices, routing, relay
    // options) that the settings dialog edits.
    SoundOutputs outputs_;
    bool audioStarted_ = false;
    StatusPictures statusPictures_;
    ImageBuffer barsPicture_; // the alert sender's background, made once at start-up
    StatusServer server_{*this};
    std::unique_ptr<bus::BusEndpoint> bus_;
    std::unique_ptr<QSocketNotifier> busNotifier_;
    InstanceCensus census_{[this](int64_t w, int64_t l) { PostInstanceMessage(w, l); }};
    QTimer censusTimer_;
    // Repeats the state on the bus: a display takes a meter that stays silent for long
    // for one that has gone, as a killed meter cannot say so.
    QTimer announceTimer_;
    std::shared_ptr<MeterNumberLock> numberLock_;
    std::map<int, std::unique_ptr<QSocketNotifier>> notifiers_;
    SourcePoller sources_;
    // The held-peak law: the read-out, the alert levels and the meter bar's peaks.
    PeakMeter peaks_;
    // Returns what each tick changed; LevelTick hands it to the fan-out.
    AlertMachine alert_;
    std::atomic<int> toneStep_{0};
    AlarmFanOut fanOut_;
    std::unique_ptr<CaptureSession> session_;
    // Reads the alert state and the tone step: declared after both, so it stops first.
    AlertSender alertSender_;
    // The settings block's byte that carries no meaning: kept from a loaded file and
    // written back. And the 32 units through which the ident text is saved and loaded.
    uint8_t reserved38_ = 0;
    IdentFileText identFileText_{};
    NdiFinder* startupFinder_ = nullptr;
    bool ndiReady_ = false;

    // Shared values (others come with their pieces).
    std::atomic<int> scaleIsEbu_{1};
    int listenPort_ = 9769;
    int instanceIndex_ = 0;
    QString identText_;
    QString settingsFileName_ = QStringLiteral("last.kvx");
    QString videoCondition_;
    // The steadier alarm state of events, hooks and metrics, followed after each tick.
    events::AlarmStateTracker alarmTracker_;

    QTimer levelTick_;
    bool settingsLoaded_ = false;
    bool exiting_ = false;
    int exitStatus_ = 0;
    bool sourcePicked_ = false;
    // The source's channel count and judged channels last warned about, so that a rule
    // naming channels the source lacks is said once per format and rule.
    std::pair<int, uint64_t> ruleChannelsWarned_{0, 0};
    bool numberKnown_ = false;
    // The thresholds as the settings file keeps them: start-up, loaded and valid values
    // only. The alert machine's may hold a clamped limit.
    Thresholds savedThresholds_;
    // Reads the meter's parts: declared after them, so it goes first.
    std::unique_ptr<MeterMonitoring> monitoring_;
    // systemd's readiness and watchdog (nothing outside a service).
    ServiceNotifier service_;
};

} // namespace tessaly::meter
