// SPDX-License-Identifier: Apache-2.0
// The meter's main window: one view of a Meter it does not own. It lays out the controls,
// shows what the meter reports, gives the meter the operator's commands, and adds what
// only a window has (timer 1's placement on top, the support dialog, the meter bar's and
// the video box's paint, the menu and its dialogs). The meter's behaviour lives in
// meter/app/meter.h.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <memory>

#include "draw/meter_pictures.h"
#include "meter/app/meter.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QMenuBar;

namespace tessaly::meter {

class NDIcombobox;
class VidBoxControl;
class PMeterButton;
class CColStatic;
class AdDialog;
class ClickablePicture;

class CTessalyDlg : public QDialog, public MeterView {
    Q_OBJECT
public:
    // The meter must outlive the window.
    explicit CTessalyDlg(tessaly::meter::Meter& meter, QWidget* parent = nullptr);
    ~CTessalyDlg() override;

    // Start-up sequence (the window's own steps, then the meter's); returns false when
    // it stopped early.
    bool OnInitDialog();

    // What the window shows, for tests.
    QString SourceStatusText() const;
    QString AudioStatusText() const;
    QString VideoStatusText() const;
    QString ReferenceCaption() const;
    ConnectionPicture ShownConnectionPicture() const { return connectionPicture_; }
    NDIcombobox& SourceCombo() { return *m_sourceCombo; }
    QLineEdit* ThresholdEdit(ThresholdField field) const;
    QPushButton* ExitButton() const { return m_exitButton; }
    QPushButton* DisconnectButton() const { return m_disconnectButton; }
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

    void OpenHelp();
    void ShowAbout();

    // The meter's level tick and what it drives, for tests.
    QString ReadoutText() const;
    // The per-channel line under the read-out ("" while hidden).
    QString ChannelReadoutText() const;
    // The loudness line under the bottom row.
    QString LoudnessText() const;
    AlertState ShownStatePicture() const { return shownState_; }
    const QLabel* StatusPictureControl() const { return m_statusPicture; }
    PMeterButton* MeterBar() const { return m_meterBar; }
    VidBoxControl* VideoBox() const { return m_videoBox; }
    // "Audio Alert Settings".
    void OpenOutputSettings();
    // "Alarm rules": the rules for this run.
    void OpenAlarmRules();

    // MeterView.
    void ShowState(const MeterState& state, unsigned parts) override;
    void ShowVideoCondition(const QString& text) override;
    void ShowStatePicture(AlertState state, const QImage& image) override;
    void ShowLevels(const FramePeaks& peaks) override;
    void ShowVideoFrame(const NdiVideoFrame& frame, int tally) override;
    void ClearLevelActivity() override;
    void ShowLoudness(const loudness::LoudnessValues& values, bool measuring) override;
    void ShowSources(const SourceList& list) override;
    void ShowEvent(const events::EventRecord& record) override;

signals:
    // The program should end now (exit confirmed or shutdown finished).
    void finishedRun();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // Exit button and Esc: the meter's exit confirmation.
    void OnOK() { meter_.ConfirmExit(); }
    void BuildControls();
    void OnMeterFinished();
    void ValidateThreshold(ThresholdField field);
    void ShowConnectionPicture(ConnectionPicture picture);
    void ShowReference(Reference reference);
    void ShowThresholds(const Thresholds& t);

    tessaly::meter::Meter& meter_;
    SpeakerPicture shownSpeaker_ = SpeakerPicture::Muted;
    AlertState shownState_ = AlertState::NoSource;

    // Values of the window only.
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
    QLabel* m_channelReadout = nullptr;
    QLabel* m_loudnessLine = nullptr;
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
    QTimer topmostTimer_;
    bool validating_ = false;
    bool exiting_ = false;
};

} // namespace tessaly::meter
