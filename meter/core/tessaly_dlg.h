// The meter's main window. It owns every piece for the whole run, lays out the controls,
// runs the start-up sequence, the timers and the exit, and wires the pieces' events to
// its controls. The pieces themselves live in their own folders.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <map>
#include <memory>

#include "meter/audio/alert_machine.h"
#include "meter/audio/level_meter.h"
#include "meter/audio/relay_board.h"
#include "meter/audio/sound_outputs.h"
#include "meter/core/capture_session.h"
#include "meter/net/instance_census.h"
#include "meter/net/status_server.h"
#include "meter/settings/apply_settings.h"
#include "meter/settings/settings_file.h"
#include "meter/ui/meter_pictures.h"
#include "meter/video/alert_sender.h"
#include "meter/video/status_pictures.h"
#include "platform/bus/bus.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QMenuBar;
class QFrame;
class QSocketNotifier;

namespace tessaly::meter {

class NDIcombobox;
class VidBoxControl;
class PMeterButton;
class CColStatic;
class AdDialog;
class ClickablePicture;

struct MeterOptions {
    QString sourceText; // --source: pick the first source whose name contains it
    // The identifier the census uses for this meter; 0: the process id. Tests that
    // run several meters in one process give each its own.
    uint32_t censusId = 0;
    // After this long without a source matching sourceText the meter says it is waiting.
    int sourceWaitMs = 10000;
};

class CTessalyDlg : public QDialog,
                    public CaptureView,
                    public FrameSink,
                    public AlertEffects,
                    public StatusServerHost,
                    public SettingsTarget {
    Q_OBJECT
public:
    using Options = MeterOptions;

    explicit CTessalyDlg(Options options = {}, QWidget* parent = nullptr);
    ~CTessalyDlg() override;

    // Start-up sequence; returns false when it stopped early.
    bool OnInitDialog();
    // Exit button and Esc: the exit confirmation.
    void OnOK();
    // SIGTERM/SIGINT: stop the capture, wait for it, then exit without the question.
    void Shutdown();

    // What the window shows, for tests.
    QString SourceStatusText() const;
    QString AudioStatusText() const;
    QString VideoStatusText() const;
    QString ReferenceCaption() const;
    ConnectionPicture ShownConnectionPicture() const { return connectionPicture_; }
    bool ScaleIsEbu() const { return m_scaleIsEbu; }
    CaptureSession& Session() { return *m_session; }
    NDIcombobox& SourceCombo() { return *m_sourceCombo; }
    QString VersionText() const { return m_versionText; }
    QLineEdit* ThresholdEdit(int index) const; // 0 OK/High, 1 OK/Low, 2 Low/No, 3 timeout
    QPushButton* ExitButton() const { return m_exitButton; }
    QPushButton* DisconnectButton() const { return m_disconnectButton; }
    bool StartupComplete() const { return startupComplete_; }
    int RelayFound() const { return m_outputs.m_settings.m_relayFound; }
    SoundOutputs& Outputs() { return m_outputs; }
    // A click on the speaker picture, y pixels below its top edge.
    void SetMonitorVolume(int y);
    QString VolumeText() const;
    SpeakerPicture ShownSpeaker() const { return shownSpeaker_; }
    QLabel* SpeakerControl() const { return m_speakerPicture; }
    AdDialog* SupportDialog() const { return m_supportDialog; }
    CColStatic* ClientIndicator() const { return m_clientIndicator; }

    // Timer 1: puts the window on top again while m_topmostPending > 0.
    void OnTimer1();
    int TopmostPending() const { return m_topmostPending; }

    // Reference button.
    void ToggleReference();
    void SetReferenceForFrameRate(bool ebu) override;

    // CaptureView: may be called on the capture thread.
    void SetSourceStatus(const std::string& text) override;
    void SetAudioStatus(const std::string& text) override;
    void SetVideoStatus(const std::string& text) override;
    void ShowConnectionPicture(ConnectionPicture picture) override;
    void ThreadCreationFailed() override;

    // FrameSink: the capture thread's hand-offs.
    void ProcessAudioFrame(const NdiAudioFrame& frame) override;
    void ProcessVideoFrame(const NdiVideoFrame& frame) override;
    void ResetMeasurement() override;

    void OpenHelp();
    void ShowAbout();

    // Timer 3: the read-out and the alert part of the tick.
    void LevelTick();
    QString ReadoutText() const;
    AlertMachine& Alert() { return m_alert; }
    LevelMeter& Level() { return m_level; }
    int ToneStep() const { return m_toneStep.load(); }
    bool LevelTickRunning() const { return timer3_.isActive(); }
    const QTimer& LevelTimer() const { return timer3_; }
    AlertState ShownStatePicture() const { return shownState_; }
    const QLabel* StatusPictureControl() const { return m_statusPicture; }
    PMeterButton* MeterBar() const { return m_meterBar; }
    VidBoxControl* VideoBox() const { return m_videoBox; }

    // StatusServerHost.
    int CurrentAlertState() override { return int(m_alert.m_alertState.load()); }
    int InstanceIndex() override { return m_instanceIndex; }
    void SetClientIndicator(int colourIndex) override;
    void WatchSocket(int fd, int slot, bool watch) override;
    StatusServer& Server() { return m_server; }
    int ListenPort() const { return m_listenPort; }

    // Instance numbering and the local announcements.
    void FinishInstanceCensus();
    void OnBusReadable();
    void OnStatusMessage(int64_t w, int64_t l);
    InstanceCensus& Census() { return m_census; }
    QString IdentText() const { return m_identText; }
    QString SettingsFileName() const { return m_settingsFileName; }

    // The settings file: saved at the confirmed exit and on SIGTERM, loaded once the
    // instance number is known.
    void SaveSettingsFile();
    int LoadSettingsFile(const QString& fileName);
    // The alert sender (the meter's own NDI source).
    int StartAlertSender() override;
    void StopAlertSender();
    AlertSender& Sender() { return m_alertSender; }
    // "Audio Alert Settings".
    void OpenOutputSettings();

    // SettingsTarget.
    void SetTimeoutSec(uint32_t seconds) override;
    void SetOkHighDb(uint32_t db) override;
    void SetOkLowDb(uint32_t db) override;
    void SetLowNoDb(uint32_t db) override;
    void SetIdentOutputOn(uint8_t on) override;
    bool AlertSenderRunning() override { return m_alertSender.Running(); }
    void SetSwapRelayChannels(uint8_t swap) override;
    void SetAlertsOnAux(uint8_t on) override;
    void SetAlertsOnMain(uint8_t on) override;
    uint8_t RestoreOutputDevice(Output output, uint8_t code) override;
    void UpdateControls() override;

    // AlertEffects.
    void ShowStatePicture(AlertState state) override;
    void SwitchRelay(int channel, bool on) override;
    void BroadcastAlertState() override;
    void StartToneBurst() override;
    bool MeterActive() override;
    void ClearMeterActivityAndHeldPeaks() override;

signals:
    // The program should end now (exit confirmed or shutdown finished).
    void finishedRun();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void BuildControls();
    void OnDisconnect();
    void OnSourceChosen(int index);
    void OnDroppedDown();
    void OnSelectionCancelled();
    void PickSourceFromCommandLine();
    void Teardown();
    // Runs fn on the window thread and returns once it has run there.
    template <typename Fn> void OnWindowThread(Fn fn);
    void SetReference(bool ebu);
    void PostInstanceMessage(int64_t w, int64_t l);
    // The alert machine switches the relay channels that the output settings name.
    void SyncRelaySettings();
    SettingsBlock LiveBlock() const;
    // Posts this meter's state on the local bus.
    void AnnounceState(int code);
    void ValidateThreshold(int index);

    Options options_;
    // Built first and destroyed last: the exit switches both channels off, and so does
    // its destruction before it closes the board.
    RelayBoard m_relayBoard;
    // The two sound outputs with the output settings record (devices, routing, relay
    // options) that the settings dialog edits.
    SoundOutputs m_outputs;
    bool audioStarted_ = false;
    SpeakerPicture shownSpeaker_ = SpeakerPicture::Muted;
    StatusPictures m_statusPictures;
    ImageBuffer m_barsPicture; // the alert sender's background, made once at start-up
    AlertState shownState_ = AlertState::NoSource;
    StatusServer m_server{*this};
    std::unique_ptr<bus::BusEndpoint> m_bus;
    std::unique_ptr<QSocketNotifier> busNotifier_;
    InstanceCensus m_census{[this](int64_t w, int64_t l) { PostInstanceMessage(w, l); }};
    QTimer timer2_;
    std::map<int, std::unique_ptr<QSocketNotifier>> notifiers_;
    LevelMeter m_level;
    AlertMachine m_alert{*this};
    std::atomic<int> m_toneStep{0};
    std::unique_ptr<CaptureSession> m_session;
    // Reads the alert state and the tone step: declared after both, so it stops first.
    AlertSender m_alertSender;
    // The settings block's byte that carries no meaning: kept from a loaded file and
    // written back. And the 32 units through which the ident text is saved and loaded.
    uint8_t m_reserved38 = 0;
    IdentFileText m_identFileText{};
    NdiFinder* m_startupFinder = nullptr;
    bool m_ndiReady = false;

    // Shared values of the window (others come with their pieces).
    std::atomic<int> m_scaleIsEbu{1};
    int m_listenPort = 9769;
    int m_instanceIndex = 0;
    QString m_identText;
    QString m_titleText;
    QString m_settingsFileName = QStringLiteral("last.kvx");
    QString m_versionText;
    int m_topmostPending = 0;
    bool m_supportDialogPending = false;
    QRect m_windowRect;

    // Controls.
    QMenuBar* m_menuBar = nullptr;
    QLabel* m_sourceStatus = nullptr;
    QLabel* m_audioStatus = nullptr;
    QLabel* m_videoStatus = nullptr;
    VidBoxControl* m_videoBox = nullptr;
    QLabel* m_statusPicture = nullptr;
    PMeterButton* m_meterBar = nullptr;
    QLabel* m_levelReadout = nullptr;
    NDIcombobox* m_sourceCombo = nullptr;
    QPushButton* m_referenceButton = nullptr;
    QLabel* m_volumeLabel = nullptr;
    QLabel* m_speakerPicture = nullptr;
    QLineEdit* m_thresholdEdits[4] = {};
    QLabel* m_connectionPictureLabel = nullptr;
    CColStatic* m_clientIndicator = nullptr;
    AdDialog* m_supportDialog = nullptr;
    QPushButton* m_ndiLinkButton = nullptr;
    QPushButton* m_makerLinkButton = nullptr;
    ClickablePicture* m_groupIcon = nullptr;
    ClickablePicture* m_channelIcon = nullptr;
    QPushButton* m_disconnectButton = nullptr;
    QPushButton* m_exitButton = nullptr;

    QPixmap connectionPixmaps_[4];
    ConnectionPicture connectionPicture_ = ConnectionPicture::Idle;
    QTimer timer1_;
    QTimer timer3_;
    bool validating_ = false;
    bool startupComplete_ = false;
    bool settingsLoaded_ = false;
    bool exiting_ = false;
    bool sourcePicked_ = false;
    bool numberKnown_ = false;
    // The thresholds as the settings file keeps them: start-up, loaded and valid values
    // only. The alert machine's may hold a clamped limit.
    Thresholds savedThresholds_;
    void ReportSourceWaiting();
};

} // namespace tessaly::meter
