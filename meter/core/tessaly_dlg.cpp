/*
 * Runs the meter's main window and joins the parts that receive, measure, raise alarms, play sound
 * and save settings. Frames arrive on the capture thread through ProcessAudioFrame and
 * ProcessVideoFrame, while texts and pictures from that thread cross to the window thread through
 * OnWindowThread. There LevelTick regularly turns the measured level into the readout and the
 * alarm state. OnInitDialog starts the parts, and the instance census it begins must give the
 * meter a number before the settings file is read or written. The ways out all pass through
 * Teardown, which has to run before exiting_ is set.
 */
#include "meter/core/tessaly_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QUrl>
#include <QValidator>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/bus_messages.h"
#include "common/version.h"
#include "meter/audio/threshold_validation.h"
#include "meter/core/help_file.h"
#include "meter/core/ndi_combobox.h"
#include "meter/core/source_list.h"
#include "meter/settings/settings_folder.h"
#include "meter/ui/about_dlg.h"
#include "meter/ui/ad_dialog.h"
#include "meter/ui/audio_settings.h"
#include "meter/ui/col_static.h"
#include "meter/ui/dialog_units.h"
#include "meter/ui/message_box.h"
#include "meter/ui/meter_pictures.h"
#include "meter/ui/pictures_ad.h"
#include "meter/ui/pmeter_button.h"
#include "meter/ui/vid_box_control.h"
#include "meter/video/ident_picture.h"
#include "meter/video/picture_text.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/runtime_selection.h"

#ifndef TESSALY_README
#define TESSALY_README ""
#endif
#ifndef TESSALY_DOC_FROM_BIN
#define TESSALY_DOC_FROM_BIN ""
#endif

namespace tessaly::meter {

namespace {

const QString kQuitCaption = QStringLiteral("Quit NDI VelmoraMeter");
// A 16:9 box 120 pixels high: 120 * 16 / 9 = 213.3, cut to whole pixels.
constexpr int kVideoBoxWidth = 213;
constexpr int kVideoBoxHeight = 120;
const char* kNdiPage = "https://ndi.video/";
const char* kGroupPage = "https://social.korvex.example/groups/ndi-meters";

// "%i.%i.%i.%i" of the program's version (major, minor, build, revision).
QString FileVersionText() {
    QStringList parts = QString::fromLatin1(TESSALY_VERSION).split('.');
    while (parts.size() < 4)
        parts << QStringLiteral("0");
    QStringList numbers;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        int n = parts[i].toInt(&ok);
        // One part that is not a plain number, such as 1-beta, makes the whole text empty.
        if (!ok) return {};
        numbers << QString::number(n);
    }
    return numbers.join('.');
}

QLabel* MakeLabel(QWidget* parent, const QString& text, Qt::Alignment align = Qt::AlignLeft) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(align | Qt::AlignVCenter);
    return label;
}

} // namespace

// Runs fn on the thread the dialog lives in and returns only when it is done. On that thread
// itself fn is called directly, because a blocking queued call to one's own thread would never
// return. The capture thread is held here until the window thread handles events, which is why
// Shutdown and Teardown keep processing events while they wait for it.
template <typename Fn> void CTessalyDlg::OnWindowThread(Fn fn) {
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

CTessalyDlg::CTessalyDlg(Options options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)), m_outputs([this](const std::string& text) {
          ShowMessage(this, QString::fromStdString(text));
      }) {
    // The dialog serves the session twice: as the CaptureView for texts and pictures and as the
    // FrameSink for frames.
    m_session = std::make_unique<CaptureSession>(*this, *this);
    BuildControls();
    // Installed on the application, so that one filter sees the focus, key and mouse events of the
    // controls before they do. It compares against controls made in BuildControls and therefore
    // comes after it.
    qApp->installEventFilter(this);
    // Their periods are behaviour (the tick's 280 ms times every alarm): coarse timers
    // would round them by up to 5 %.
    for (QTimer* timer : {&timer1_, &timer2_, &timer3_})
        timer->setTimerType(Qt::PreciseTimer);
    connect(&timer1_, &QTimer::timeout, this, &CTessalyDlg::OnTimer1);
    connect(&timer3_, &QTimer::timeout, this, &CTessalyDlg::LevelTick);
    connect(&timer2_, &QTimer::timeout, this, &CTessalyDlg::FinishInstanceCensus);
}

CTessalyDlg::~CTessalyDlg() {
    // Removed first, because Teardown can still process events.
    qApp->removeEventFilter(this);
    Teardown();
}

// Places the controls at fixed positions in dialog units, without a layout. Moving or widening one
// control therefore means adjusting its neighbours by hand.
void CTessalyDlg::BuildControls() {
    setWindowTitle(QStringLiteral("KORVEX NDI® Velmora Meter"));
    setFont(DialogUnits::DialogFont());
    // The classic dialog font's base units (6 x 13): with our font's smaller ones the
    // controls would lose their pixel sizes and the pictures their shapes.
    const DialogUnits fontUnits(font());
    // Each base unit is the larger of the font's and the classic one: a font of 5 by 14 gives 6 by
    // 14.
    const DialogUnits du(std::max(fontUnits.BaseX(), DialogUnits::kClassicBaseX),
                         std::max(fontUnits.BaseY(), DialogUnits::kClassicBaseY));

    m_menuBar = new QMenuBar(this);
    QMenu* menu = m_menuBar->addMenu(QStringLiteral("&Tessaly"));
    QAction* settings = menu->addAction(QStringLiteral("Audio Alert Settings"));
    connect(settings, &QAction::triggered, this, &CTessalyDlg::OpenOutputSettings);
    menu->addSeparator();
    QAction* help = menu->addAction(QStringLiteral("Open online help (ReadMe file)"));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    connect(help, &QAction::triggered, this, &CTessalyDlg::OpenHelp);
    QAction* about = menu->addAction(QStringLiteral("&About Tessaly..."));
    connect(about, &QAction::triggered, this, &CTessalyDlg::ShowAbout);
    const int top = m_menuBar->sizeHint().height();
    m_menuBar->setGeometry(0, 0, du.X(401), top);
    // The positions count from below the menu bar, so each rectangle is shifted down by the bar's
    // height. The window's own height gets the same addition at the end.
    auto place = [&](QWidget* w, int x, int y, int width, int height) {
        QRect r = du.Rect(x, y, width, height);
        w->setGeometry(r.translated(0, top));
    };

    m_sourceStatus = MakeLabel(this, QStringLiteral("NDI Source"));
    place(m_sourceStatus, 10, 3, 195, 8);
    m_audioStatus = MakeLabel(this, QStringLiteral("No audio signal"));
    place(m_audioStatus, 213, 3, 67, 8);
    m_videoStatus = MakeLabel(this, QStringLiteral("No video signal"));
    place(m_videoStatus, 323, 3, 67, 8);

    m_videoBox = new VidBoxControl(this);
    place(m_videoBox, 9, 12, 141, 74);
    m_statusPicture = new QLabel(this);
    m_statusPicture->setAlignment(Qt::AlignCenter);
    place(m_statusPicture, 155, 12, 240, 74);

    m_meterBar = new PMeterButton(this);
    place(m_meterBar, 7, 89, 220, 20);
    m_levelReadout = MakeLabel(this, QStringLiteral("-INF dBu"), Qt::AlignRight);
    place(m_levelReadout, 228, 93, 32, 8);
    m_sourceCombo = new NDIcombobox(this);
    place(m_sourceCombo, 265, 91, 130, 14);

    m_referenceButton = new QPushButton(QStringLiteral("EBU o/p"), this);
    place(m_referenceButton, 7, 112, 39, 14);
    m_volumeLabel = MakeLabel(this, QStringLiteral("Mute"), Qt::AlignRight);
    place(m_volumeLabel, 51, 115, 17, 8);
    m_speakerPicture = new QLabel(this);
    place(m_speakerPicture, 72, 110, 23, 17);
    m_speakerPicture->setPixmap(SpeakerPixmap(SpeakerPicture::Muted, m_speakerPicture->size()));

    place(MakeLabel(this, QStringLiteral("Thresholds:  OK/High +")), 97, 115, 76, 8);
    place(MakeLabel(this, QStringLiteral("OK/Low -"), Qt::AlignRight), 191, 115, 30, 8);
    place(MakeLabel(this, QStringLiteral("Low/No -")), 240, 115, 30, 8);
    place(MakeLabel(this, QStringLiteral("dBu  -  timeout")), 285, 115, 48, 8);
    const int editX[4] = {173, 222, 270, 334};
    // The index has a fixed meaning: 0 is OK/High, 1 OK/Low, 2 Low/No and 3 the timeout.
    // UpdateControls and ValidateThreshold rely on this order.
    for (int i = 0; i < 4; ++i) {
        auto* edit = new QLineEdit(this);
        edit->setAlignment(Qt::AlignRight);
        // Lets through digits only, but also an empty field and numbers of any size. The value
        // itself is checked in ValidateThreshold when the field loses the focus.
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        edit->setFrame(true);
        place(edit, editX[i], 113, 13, 12);
        m_thresholdEdits[i] = edit;
    }

    m_connectionPictureLabel = new QLabel(this);
    place(m_connectionPictureLabel, 354, 109, 20, 18);
    // Drawn once and stored by enumeration value, so that ShowConnectionPicture only has to swap
    // pixmaps.
    for (auto kind : {ConnectionPicture::Idle, ConnectionPicture::AudioVideo,
                      ConnectionPicture::VideoOnly, ConnectionPicture::AudioOnly})
        connectionPixmaps_[int(kind)] = ConnectionPixmap(kind, m_connectionPictureLabel->size());
    m_connectionPictureLabel->setPixmap(connectionPixmaps_[int(ConnectionPicture::Idle)]);
    m_clientIndicator = new CColStatic(this);
    place(m_clientIndicator, 384, 110, 10, 16);

    place(MakeLabel(this, QStringLiteral("NDI® is from")), 7, 134, 43, 8);
    place(MakeLabel(this, QStringLiteral("NDI Meter from")), 119, 134, 50, 8);
    m_ndiLinkButton = new QPushButton(QStringLiteral("ndi.video"), this);
    place(m_ndiLinkButton, 51, 131, 64, 14);
    m_makerLinkButton = new QPushButton(QStringLiteral("www.korvex.example"), this);
    place(m_makerLinkButton, 171, 131, 73, 14);
    m_groupIcon = new ClickablePicture(this);
    place(m_groupIcon, 248, 129, 25, 18);
    m_groupIcon->setPixmap(GroupIconPicture().scaled(m_groupIcon->size(), Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation));
    m_groupIcon->onClick = [] { OpenWebPage(QUrl(QString::fromLatin1(kGroupPage))); };
    m_channelIcon = new ClickablePicture(this);
    place(m_channelIcon, 274, 129, 25, 18);
    m_channelIcon->setPixmap(ChannelIconPicture().scaled(m_channelIcon->size(), Qt::KeepAspectRatio,
                                                         Qt::SmoothTransformation));
    m_channelIcon->onClick = [] { OpenWebPage(QUrl(QString::fromLatin1(kMakerChannelPage))); };
    m_disconnectButton = new QPushButton(QStringLiteral("Disconnect"), this);
    place(m_disconnectButton, 304, 131, 43, 14);
    m_exitButton = new QPushButton(QStringLiteral("Exit"), this);
    m_exitButton->setDefault(true);
    place(m_exitButton, 352, 131, 43, 14);

    setFixedSize(du.X(401), du.Y(152) + top);
    // CustomizeWindowHint without the close-button hint gives a title bar with no close box. A
    // close request that arrives another way is ignored in closeEvent.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint);

    connect(m_referenceButton, &QPushButton::clicked, this, &CTessalyDlg::ToggleReference);
    connect(m_disconnectButton, &QPushButton::clicked, this, &CTessalyDlg::OnDisconnect);
    connect(m_exitButton, &QPushButton::clicked, this, &CTessalyDlg::OnOK);
    connect(m_ndiLinkButton, &QPushButton::clicked, this,
            [] { OpenWebPage(QUrl(QString::fromLatin1(kNdiPage))); });
    connect(m_makerLinkButton, &QPushButton::clicked, this,
            [] { OpenWebPage(QUrl(QString::fromLatin1(kMakerWebPage))); });
    connect(m_sourceCombo, &NDIcombobox::sourceChosen, this, &CTessalyDlg::OnSourceChosen);
    connect(m_sourceCombo, &NDIcombobox::droppedDown, this, &CTessalyDlg::OnDroppedDown);
    connect(m_sourceCombo, &NDIcombobox::selectionCancelled, this,
            &CTessalyDlg::OnSelectionCancelled);
}

// Starts the parts in the order in which they need each other and returns false when NDI cannot be
// used. m_ndiReady and audioStarted_ record how far it got, so that Teardown undoes only what was
// begun.
bool CTessalyDlg::OnInitDialog() {
    m_server.StartStatusServer();
    // Kept for the window title that FinishInstanceCensus puts together.
    m_listenPort = m_server.m_listenPort;
    // The local bus: census and state messages between meters and displays.
    m_bus = bus::BusEndpoint::Open();
    // The meter also runs without a bus: the functions that post test m_bus first and then simply
    // send nothing.
    if (m_bus) {
        busNotifier_ = std::make_unique<QSocketNotifier>(m_bus->Fd(), QSocketNotifier::Read);
        connect(busNotifier_.get(), &QSocketNotifier::activated, this, &CTessalyDlg::OnBusReadable);
    }
    m_versionText = FileVersionText();
    setWindowIcon(QIcon(AppIconPixmap(64)));
    QFont linkFont = m_makerLinkButton->font();
    linkFont.setUnderline(true);
    m_makerLinkButton->setFont(linkFont);
    m_ndiLinkButton->setFont(linkFont);

    // The client indicator's colours and its sunken edge.
    m_clientIndicator->m_colourTable = {QColor(),
                                        QColor(96, 210, 96),
                                        QColor(169, 189, 91),
                                        QColor(217, 172, 91),
                                        QColor(255, 93, 93),
                                        QColor(235, 235, 235)};
    m_clientIndicator->m_borderStyle = CColStatic::kSunkenEdge;
    m_clientIndicator->update();

    // The video box has the pixel size of the original window's box, where the 16:9
    // pictures fit true to shape.
    m_videoBox->resize(kVideoBoxWidth, kVideoBoxHeight);
    m_videoBox->Initialise();
    m_statusPictures.LoadAll();
    // The colour bars are handed to the alert sender. 384 by 216 is 16:9, and nothing is drawn
    // when the blank picture could not be made.
    if (m_barsPicture.CreateBlank(384, 216, 255)) m_barsPicture.DrawColourBars();
    m_alert.m_alertState = AlertState::NoSource;
    ShowStatePicture(AlertState::NoSource);
    m_session->m_connected = 0;

    const auto& runtime = ndi::ActiveRuntime();
    std::fprintf(stderr, "%s\n", runtime.Line().c_str());
    if (runtime.refused) {
        ShowMessage(this, QString::fromStdString(runtime.Line()));
        return false;
    }
    if (!NDIlib_initialize()) {
        ShowMessage(this, NDIlib_is_supported_CPU()
                              ? QStringLiteral("Cannot run NDI.")
                              : QStringLiteral("Cannot run NDI. Unsupported CPU"));
        return false;
    }
    // Set only after a successful NDIlib_initialize, because Teardown calls NDIlib_destroy by this
    // flag.
    m_ndiReady = true;
    NdiFindSettings startupSettings;
    startupSettings.show_local_sources = true;
    // A finder of the window's own, apart from the source list's polling. It lives until Teardown.
    m_startupFinder = NDIlib_find_create_v2(&startupSettings);
    if (!m_startupFinder) return false;
    timer1_.start(750);
    // Without an id in the options the process id is used, which no other running process on this
    // machine shares.
    m_census.StartInstanceCensus(options_.censusId ? options_.censusId
                                                   : uint32_t(QCoreApplication::applicationPid()));
    m_instanceIndex = m_census.m_instanceIndex;
    // The time other meters have to answer. Their messages come in through OnBusReadable, and the
    // first tick closes the census.
    timer2_.start(100);

    // Sound outputs: Main on the default device, Aux none.
    m_identText = QStringLiteral("KORVEX NDI® Velmora Meter");
    // Set before Start, so that Teardown also drains the outputs when Start reports a failure.
    audioStarted_ = true;
    if (!m_outputs.Start()) {
        // A broken monitor output must not disable the alarms: go on as if "None" were
        // chosen for Main.
        ShowMessage(this, QStringLiteral("Unable to open default wave mapper device"));
        m_outputs.m_settings.m_mainDevice = kDeviceNone;
    }

    Thresholds& t = m_alert.m_thresholds;
    t.timeoutSec = 1;
    t.okLowDb = 15;
    t.lowNoDb = 36;
    t.okHighDb = 12;
    m_alert.m_lowCountdown = 15;
    m_alert.m_missingCountdown = 20;
    // The copy that goes to the file starts out equal to the values the alarm uses. The two can
    // part later, when ValidateThreshold clamps an entry.
    savedThresholds_ = t;
    UpdateControls();

    // The flag, the bar and the button caption must agree. BuildControls gave the button the EBU
    // text, and later changes go through SetReference, which sets all three.
    m_scaleIsEbu = 1;
    m_meterBar->SetSmpte(false);
    m_meterBar->Start();
    timer3_.start(280);

    // Comes after NDIlib_initialize, because starting the list creates its finder.
    m_sourceCombo->Start();
    m_outputs.m_settings.m_relayFound = uint8_t(m_relayBoard.FindRelay());
    SyncRelaySettings();

    std::srand(unsigned(std::time(nullptr)));
    m_supportDialog = new AdDialog(this);
    // Picks one of ten variants, 0 to 9.
    m_supportDialog->m_variant = std::rand() % 10;
    // The dialog is only created here; the first showEvent places it and brings it up.
    m_supportDialogPending = true;
    if (!options_.sourceText.isEmpty()) {
        // Queued, because the text changes while the combo box is still rebuilding its items. The
        // pick then runs on the finished list.
        connect(m_sourceCombo, &QComboBox::currentTextChanged, this,
                &CTessalyDlg::PickSourceFromCommandLine, Qt::QueuedConnection);
        // Covers a source that was already listed by Start, before the connection above existed.
        QTimer::singleShot(0, this, &CTessalyDlg::PickSourceFromCommandLine);
        QTimer::singleShot(options_.sourceWaitMs, this, &CTessalyDlg::ReportSourceWaiting);
    }

    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    m_topmostPending = 1;
    startupComplete_ = true;
    return true;
}

// Runs after each change of the shown text until a source matches. sourcePicked_ allows one pick
// per run, so that a later disconnection by the operator is not undone by the next change of the
// list.
void CTessalyDlg::PickSourceFromCommandLine() {
    if (sourcePicked_ || exiting_) return;
    const SourceList& list = m_sourceCombo->Logic();
    for (uint32_t i = 0; i < list.m_sourceCount && list.m_sources; ++i) {
        QString name = QString::fromUtf8(list.m_sources[i].name);
        if (name.contains(options_.sourceText, Qt::CaseInsensitive)) {
            // Set before the index changes: that change emits currentTextChanged and queues
            // another call, which then returns at once.
            sourcePicked_ = true;
            // Item 0 is the status line, so source i is item i + 1.
            m_sourceCombo->setCurrentIndex(int(i) + 1);
            // setCurrentIndex does not emit activated, so the choice has to be passed on by hand.
            OnSourceChosen(int(i) + 1);
            return;
        }
    }
}

// Runs once, options_.sourceWaitMs after start-up. It only reports; the search goes on, and a
// source that appears later is still picked.
void CTessalyDlg::ReportSourceWaiting() {
    if (sourcePicked_ || exiting_) return;
    // A misspelt --source would otherwise look like a meter that is simply idle.
    const QString text =
        QStringLiteral("Waiting for a source matching '%1'").arg(options_.sourceText);
    m_sourceStatus->setText(text);
    std::fprintf(stderr, "tessaly: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Applies the flag on as many ticks as m_topmostPending counts. OnInitDialog sets it to 1, so the
// first tick acts and later ones do nothing.
void CTessalyDlg::OnTimer1() {
    if (m_topmostPending > 0) {
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (isVisible()) show();
        --m_topmostPending;
    }
}

// Only asks the capture loop to end and does not wait for it. Code that needs the connection gone
// has to watch m_connected, as Teardown does.
void CTessalyDlg::OnDisconnect() {
    m_session->m_captureRun = 0;
    m_sourceCombo->ResetSourceSelection();
}

// OnSelectionChanged must run first, because it updates the m_selIndex read below. Item 3 then
// connects source 2, while item 0, the status line, changes the text and connects nothing.
void CTessalyDlg::OnSourceChosen(int index) {
    SourceList& list = m_sourceCombo->Logic();
    m_sourceStatus->setText(QString::fromStdString(list.OnSelectionChanged(index)));
    const NdiSource* sources = list.m_sources;
    const int sourceIndex = list.m_selIndex - 1;
    if (list.m_selIndex >= 1) {
        m_outputs.SilenceMain();
        m_session->ConnectSource(sources, sourceIndex);
    }
}

// Opening the list ends the running connection before anything is chosen. Closing it without a
// choice therefore leaves the meter disconnected, and OnSelectionCancelled only clears the text.
void CTessalyDlg::OnDroppedDown() {
    m_session->m_captureRun = 0;
    m_sourceCombo->ResetSourceSelection();
    m_sourceStatus->setText(QStringLiteral("Disconnecting"));
}

void CTessalyDlg::OnSelectionCancelled() {
    m_sourceStatus->clear();
}

void CTessalyDlg::SetReference(bool ebu) {
    m_scaleIsEbu = ebu ? 1 : 0;
    m_referenceButton->setText(ebu ? QStringLiteral("EBU o/p") : QStringLiteral("SMPTE o/p"));
    m_meterBar->SetSmpte(!ebu);
}

void CTessalyDlg::ToggleReference() {
    SetReference(m_scaleIsEbu == 0);
}

// Replaces what the operator last chose with the button, since both end in SetReference. The
// choice is not locked: the button works again afterwards.
void CTessalyDlg::SetReferenceForFrameRate(bool ebu) {
    OnWindowThread([this, ebu] { SetReference(ebu); });
}

// The text is copied into the call, and the caller continues only after the label has changed. The
// audio and video texts below go the same way.
void CTessalyDlg::SetSourceStatus(const std::string& text) {
    OnWindowThread([this, text] { m_sourceStatus->setText(QString::fromStdString(text)); });
}

void CTessalyDlg::SetAudioStatus(const std::string& text) {
    OnWindowThread([this, text] { m_audioStatus->setText(QString::fromStdString(text)); });
}

void CTessalyDlg::SetVideoStatus(const std::string& text) {
    OnWindowThread([this, text] { m_videoStatus->setText(QString::fromStdString(text)); });
}

void CTessalyDlg::ShowConnectionPicture(ConnectionPicture picture) {
    OnWindowThread([this, picture] {
        connectionPicture_ = picture;
        m_connectionPictureLabel->setPixmap(connectionPixmaps_[int(picture)]);
    });
}

// Does not pass through OnWindowThread, so it must be called on the window thread.
void CTessalyDlg::ThreadCreationFailed() {
    ShowMessage(this, QStringLiteral("Thread creation failed..."), QStringLiteral("NDI Receiver"),
                MessageButtons::OkCancel);
}

// Runs on the capture thread. The peaks go to the bar and the samples to the outputs at once,
// while the readout and the alarm take the level from m_level at the next LevelTick.
void CTessalyDlg::ProcessAudioFrame(const NdiAudioFrame& frame) {
    FramePeaks peaks = m_level.Measure(frame, m_scaleIsEbu != 0);
    // The meter bar's model only holds atomics: safe from the capture thread.
    m_meterBar->Model().SetLevels(peaks.peak[0], peaks.peak[1], peaks.integerPeak[0],
                                  peaks.integerPeak[1]);
    m_outputs.ProcessFrame(frame, m_level.ReferenceGain(), m_scaleIsEbu != 0, m_toneStep);
}

void CTessalyDlg::ProcessVideoFrame(const NdiVideoFrame& frame) {
    // Capture thread: the box converts into a buffer of its own and asks for a paint
    // without waiting for it.
    m_videoBox->SetTallyState(m_session->m_tallyState.load());
    if (m_videoBox->ConvertFrame(frame.data, frame.width, frame.height, frame.line_stride,
                                 uint32_t(frame.fourcc), frame.aspect_ratio) != 0)
        m_videoBox->FrameConverted();
}

void CTessalyDlg::ResetMeasurement() {
    ClearMeterActivityAndHeldPeaks();
}

// Closes one interval of 280 ms: it shows the level and then tells the alarm how many audio frames
// came in since the last tick. A count of 0 means that no audio arrived in that time.
void CTessalyDlg::LevelTick() {
    TickReadout readout = m_level.Tick();
    m_levelReadout->setText(QString::fromStdString(readout.text));
    // Reads and clears in one step. With a separate load and store, a frame counted by the capture
    // thread between the two would be lost.
    const uint32_t frames = m_session->m_audioFramesSinceTick.exchange(0);
    m_alert.Tick(frames, m_session->m_receiving == 1, m_level.AlertLevel());
}

QString CTessalyDlg::ReadoutText() const {
    return m_levelReadout->text();
}

void CTessalyDlg::ShowStatePicture(AlertState state) {
    shownState_ = state;
    // A picture that failed to load is not drawn.
    QImage image = ToQImage(m_statusPictures[state]);
    // A null image empties the label; keeping the old pixmap would show a state that has passed.
    m_statusPicture->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
}

void CTessalyDlg::SwitchRelay(int channel, bool on) {
    m_relayBoard.SwitchChannel(channel, on);
}

// Listeners on the local bus and clients of the status server are reached by separate ways, so
// both are told.
void CTessalyDlg::BroadcastAlertState() {
    AnnounceState(int(m_alert.m_alertState.load()));
    m_server.SendAlertStateToAll();
}

// Packs the meter's number and its state into one value: index 2 with code 3 gives 2 * 16 + 3 =
// 35, and dividing by 16 gives back 2 with remainder 3. Codes must therefore stay within 0 to 15.
// The index counts from 0, unlike the number in the title.
void CTessalyDlg::AnnounceState(int code) {
    if (m_bus) m_bus->Post(kStatusMessageName, kBusResponse, int64_t(m_instanceIndex) * 16 + code);
}

void CTessalyDlg::PostInstanceMessage(int64_t w, int64_t l) {
    if (m_bus) m_bus->Post(kInstanceMessageName, w, l);
}

void CTessalyDlg::OnBusReadable() {
    // Read everything waiting: each program's queue holds only a few messages.
    while (m_bus) {
        auto message = m_bus->Receive();
        if (!message) break;
        if (message->name == kInstanceMessageName)
            m_census.OnInstanceMessage(message->w, message->l);
        else if (message->name == kStatusMessageName)
            OnStatusMessage(message->w, message->l);
    }
}

// Answers requests only. Responses from other meters arrive under the same message name, and
// answering those too would keep meters answering each other without end.
void CTessalyDlg::OnStatusMessage(int64_t w, int64_t) {
    if (w == kBusRequest && m_bus)
        m_bus->Post(kStatusMessageName, kBusResponse,
                    int64_t(m_instanceIndex) * 16 + int64_t(m_alert.m_alertState.load()));
}

// Ends the census and gives the meter its number, title and settings file. The timer would repeat,
// so it is stopped first. After a negative result no number is announced and no file is loaded.
void CTessalyDlg::FinishInstanceCensus() {
    timer2_.stop();
    const int chosen = m_census.FinishInstanceCensus();
    if (chosen < 0) return;
    if (chosen == InstanceCensus::kMaxInstances) {
        // Eight meters already run: end through the cancel path, without saving.
        m_instanceIndex = 0;
        // numberKnown_ is not set yet, so Teardown does not announce a state under index 0, which
        // belongs to another meter.
        Teardown();
        exiting_ = true;
        emit finishedRun();
        QDialog::reject();
        return;
    }
    // Index 1 is shown as No 2 and uses last2.kvx. Index 0 is shown as No 1 and keeps the file
    // name already set.
    m_instanceIndex = chosen;
    m_session->SetInstanceNumber(chosen + 1);
    m_identText = QStringLiteral("KORVEX NDI® Velmora Meter No %1").arg(chosen + 1);
    m_titleText = QStringLiteral("%1   (on port %2)").arg(m_identText).arg(m_listenPort);
    setWindowTitle(m_titleText);
    if (m_instanceIndex != 0)
        m_settingsFileName = QStringLiteral("last%1.kvx").arg(m_instanceIndex + 1);
    // Displays that follow this number learn of a restart at once.
    numberKnown_ = true;
    AnnounceState(int(m_alert.m_alertState.load()));
    // From here on this meter owns its file; before it, a save could overwrite another
    // instance's settings (or its own with defaults).
    settingsLoaded_ = true;
    LoadSettingsFile(m_settingsFileName);
}

// Collects the settings as the file would hold them, for saving and as the starting point of a
// load. The thresholds come from savedThresholds_ and not from m_alert, so that a limit forced by
// clamping is not written as if it had been chosen.
SettingsBlock CTessalyDlg::LiveBlock() const {
    const Thresholds& t = savedThresholds_;
    const OutputSettings& o = m_outputs.m_settings;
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
    b.reserved38 = m_reserved38;
    b.relayFound = o.m_relayFound;
    b.relayChannelA = o.m_relayChannelA;
    b.relayChannelB = o.m_relayChannelB;
    b.deviceCount = o.m_waveDeviceCount;
    return b;
}

void CTessalyDlg::SaveSettingsFile() {
    const auto path = SettingsFilePath(m_settingsFileName.toStdString());
    // The full name is needed: inside the class, the plain name would find this member instead of
    // the free function.
    if (auto message = tessaly::meter::SaveSettingsFile(
            path, LiveBlock(), m_identText.toStdU16String(), m_identFileText))
        ShowMessage(this, QString::fromStdString(message->text),
                    QString::fromStdString(message->caption));
}

// Returns 1 when a settings block was applied. It returns 0 when the load gave none; the settings
// in force then stay, although an ident text that was read is still taken over.
int CTessalyDlg::LoadSettingsFile(const QString& fileName) {
    const auto path = SettingsFilePath(fileName.toStdString());
    SettingsLoad load = tessaly::meter::LoadSettingsFile(path, m_identFileText);
    if (load.identText) m_identText = QString::fromStdU16String(*load.identText);
    if (load.message)
        ShowMessage(this, QString::fromStdString(load.message->text),
                    QString::fromStdString(load.message->caption));
    if (!load.block) return 0;
    // The values in force are the starting point, and the dialog itself is passed along as the
    // target of the loaded ones.
    SettingsBlock live = LiveBlock();
    ApplySettingsBlock(*load.block, live, *this);
    // Taken back by hand, because this field has no setter in the dialog. LiveBlock writes it out
    // again at the next save.
    m_reserved38 = live.reserved38;
    return 1;
}

// A value set this way counts as chosen, so it goes to the alarm and to the copy that is saved.
// The other threshold setters do the same.
void CTessalyDlg::SetTimeoutSec(uint32_t seconds) {
    m_alert.m_thresholds.timeoutSec = savedThresholds_.timeoutSec = seconds;
}
void CTessalyDlg::SetOkHighDb(uint32_t db) {
    m_alert.m_thresholds.okHighDb = savedThresholds_.okHighDb = db;
}
void CTessalyDlg::SetOkLowDb(uint32_t db) {
    m_alert.m_thresholds.okLowDb = savedThresholds_.okLowDb = db;
}
void CTessalyDlg::SetLowNoDb(uint32_t db) {
    m_alert.m_thresholds.lowNoDb = savedThresholds_.lowNoDb = db;
}
void CTessalyDlg::SetIdentOutputOn(uint8_t on) {
    m_outputs.m_settings.m_identOutputOn = on;
}
void CTessalyDlg::SetSwapRelayChannels(uint8_t swap) {
    m_outputs.m_settings.m_swapRelayChannels = swap;
}
void CTessalyDlg::SetAlertsOnAux(uint8_t on) {
    m_outputs.m_settings.m_alertsOnAux = on;
}
void CTessalyDlg::SetAlertsOnMain(uint8_t on) {
    m_outputs.m_settings.m_alertsOnMain = on;
}
// Returns the code that m_outputs holds afterwards, not the one asked for, so the caller learns
// which device is really set.
uint8_t CTessalyDlg::RestoreOutputDevice(Output output, uint8_t code) {
    m_outputs.RestoreOutputDevice(output, code);
    return m_outputs.Code(output);
}
// Shows the values the alarm uses. setText clears a line edit's modified flag, so
// ValidateThreshold does not take these numbers for an operator's entry.
void CTessalyDlg::UpdateControls() {
    const Thresholds& t = m_alert.m_thresholds;
    m_thresholdEdits[0]->setText(QString::number(t.okHighDb));
    m_thresholdEdits[1]->setText(QString::number(t.okLowDb));
    m_thresholdEdits[2]->setText(QString::number(t.lowNoDb));
    m_thresholdEdits[3]->setText(QString::number(t.timeoutSec));
}

// The ident picture is drawn from m_identText at this moment, so a changed text appears only after
// the sender has been started again. The returned flag is what OpenOutputSettings stores in
// m_identOutputOn.
int CTessalyDlg::StartAlertSender() {
    const ImageBuffer ident = MakeIdentPicture(m_identText);
    const AlertSenderStart result = m_alertSender.StartAlertSender(
        m_instanceIndex, m_alert.m_alertState, m_toneStep, m_barsPicture, ident, m_statusPictures);
    if (result == AlertSenderStart::ThreadFailed)
        ShowMessage(this, QString::fromLatin1(kCreateSenderFailedText),
                    QString::fromLatin1(kCreateSenderFailedCaption), MessageButtons::OkCancel);
    return StartedFlag(result);
}

void CTessalyDlg::StopAlertSender() {
    m_alertSender.StopAlertSender();
}

// The outputs can be changed only while no source is connected. Answering OK here merely starts
// the disconnection and returns; the operator then has to open the settings again.
void CTessalyDlg::OpenOutputSettings() {
    if (m_session->m_connected) {
        if (ShowMessage(this, QStringLiteral("You must disconnect the NDI Source first"),
                        QStringLiteral("Change audio device settings"),
                        MessageButtons::OkCancel) == MessageAnswer::Ok) {
            m_session->m_captureRun = 0;
            m_sourceCombo->ResetSourceSelection();
        }
        return;
    }
    // The sender works with a picture made from the old ident text, so it is stopped before the
    // dialog gets that text and started afresh below if it is still wanted.
    if (m_alertSender.Running()) StopAlertSender();
    {
        // The inner block destroys the dialog before the settings are read back.
        AudioSettings dialog(m_outputs, m_identText, m_relayBoard, this);
        dialog.exec();
    }
    SyncRelaySettings();
    OutputSettings& s = m_outputs.m_settings;
    // Stopping the sender above leaves the setting alone, so it still tells whether the output is
    // wanted. It then takes the result of the new start.
    if (s.m_identOutputOn == 1 && !m_alertSender.Running())
        s.m_identOutputOn = uint8_t(StartAlertSender());
}

// The index selects from m_colourTable, which OnInitDialog fills with six entries, so 0 to 5 are
// valid. Entry 0 is an invalid QColor, not a colour.
void CTessalyDlg::SetClientIndicator(int colourIndex) {
    m_clientIndicator->m_colourIndex = colourIndex;
    m_clientIndicator->update();
}

// Lets the window's event loop serve the status server's sockets. A negative slot stands for the
// listening socket, any other for that client. Watching should end before fd is closed, because
// the system may give the same number to a new socket.
void CTessalyDlg::WatchSocket(int fd, int slot, bool watch) {
    if (!watch) {
        // Erasing destroys the notifier and with it the connection to the handler below.
        notifiers_.erase(fd);
        return;
    }
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, [this, slot] {
        if (slot < 0)
            m_server.AcceptClient();
        else
            m_server.OnClientReadable(slot);
    });
    // An earlier notifier stored for the same fd is destroyed by this assignment.
    notifiers_[fd] = std::move(notifier);
}

// Only sets the step. ProcessAudioFrame hands m_toneStep to the outputs with each audio frame, and
// StartAlertSender passes it to the alert sender.
void CTessalyDlg::StartToneBurst() {
    m_toneStep = kToneBurstStart;
}

// m_alert works with copies of its own. After a change of the relay settings in m_outputs this has
// to run, or the alarm would go on with the old channels.
void CTessalyDlg::SyncRelaySettings() {
    const OutputSettings& s = m_outputs.m_settings;
    m_alert.m_relayFound = s.m_relayFound;
    m_alert.m_relayChannelA = s.m_relayChannelA;
    m_alert.m_relayChannelB = s.m_relayChannelB;
}

// y is the height of the click in the speaker picture, counted from its top: up to 8 gives Full, 9
// to 16 Dim and 17 or more Mute. A click at 12 fails the first test, passes the second and so
// gives Dim. LiveBlock has no field for the volume, so it is not kept from one run to the next.
void CTessalyDlg::SetMonitorVolume(int y) {
    float volume = kVolumeMute;
    SpeakerPicture picture = SpeakerPicture::Muted;
    QString text = QStringLiteral("Mute");
    if (y <= 8) {
        volume = kVolumeFull;
        picture = SpeakerPicture::Full;
        text = QStringLiteral("Full");
    } else if (y <= 16) {
        volume = kVolumeDim;
        picture = SpeakerPicture::Dim;
        text = QStringLiteral("Dim");
    }
    m_outputs.m_monitorVolume = volume;
    shownSpeaker_ = picture;
    m_volumeLabel->setText(text);
    m_speakerPicture->setPixmap(SpeakerPixmap(picture, m_speakerPicture->size()));
}

QString CTessalyDlg::VolumeText() const {
    return m_volumeLabel->text();
}

bool CTessalyDlg::MeterActive() {
    return m_meterBar->AnyActivity();
}

void CTessalyDlg::ClearMeterActivityAndHeldPeaks() {
    // Both are atomics: the capture thread may call this at its end.
    m_meterBar->ClearActivity();
    m_level.ClearHeldPeaks();
}

// Runs when the field loses the focus. CheckThreshold gets the typed text and the value in force;
// it returns the value to use and, when the entry does not stand as typed, a message.
void CTessalyDlg::ValidateThreshold(int index) {
    static const ThresholdField fields[4] = {ThresholdField::OkHigh, ThresholdField::OkLow,
                                             ThresholdField::LowNo, ThresholdField::Timeout};
    Thresholds& t = m_alert.m_thresholds;
    // These arrays follow the order of m_thresholdEdits, so that one index finds the field, its
    // rule, the alarm's value and the saved copy. A change of order has to be made in all of them.
    uint32_t* values[4] = {&t.okHighDb, &t.okLowDb, &t.lowNoDb, &t.timeoutSec};
    uint32_t* saved[4] = {&savedThresholds_.okHighDb, &savedThresholds_.okLowDb,
                          &savedThresholds_.lowNoDb, &savedThresholds_.timeoutSec};
    QLineEdit* edit = m_thresholdEdits[index];
    // Only what the operator typed is an entry: a limit put into the field by an earlier
    // check is not, when the field loses the focus again untouched.
    const bool entered = edit->isModified();
    edit->setModified(false);
    ThresholdCheck check =
        CheckThreshold(fields[index], edit->text().toStdString(), *values[index]);
    *values[index] = check.value;
    // The alarm uses a clamped value at once, but only a valid entry is kept for the
    // file: the operator has not chosen the limit.
    if (check.message.empty()) {
        // Suppose 15 is in force and saved, and an entry is clamped to 40: the alarm and the field
        // get 40, the saved copy stays 15. When the field is left again untouched, entered is
        // false, so 15 is still what goes to the file.
        if (entered) *saved[index] = check.value;
        return;
    }
    // The message box takes the focus away. The flag keeps eventFilter from starting a second
    // check, and a second box, because of that.
    validating_ = true;
    edit->setText(QString::number(check.value));
    ShowMessage(this, QString::fromStdString(check.message));
    edit->setFocus();
    edit->selectAll();
    validating_ = false;
}

QString CTessalyDlg::SourceStatusText() const {
    return m_sourceStatus->text();
}
QString CTessalyDlg::AudioStatusText() const {
    return m_audioStatus->text();
}
QString CTessalyDlg::VideoStatusText() const {
    return m_videoStatus->text();
}
QString CTessalyDlg::ReferenceCaption() const {
    return m_referenceButton->text();
}
QLineEdit* CTessalyDlg::ThresholdEdit(int index) const {
    return m_thresholdEdits[index];
}

void CTessalyDlg::OpenHelp() {
    const HelpPlaces places{QCoreApplication::applicationDirPath().toStdString(),
                            TESSALY_DOC_FROM_BIN, TESSALY_README};
    const std::string target = HelpTarget(places, [](const std::string& path) {
        return QFile::exists(QString::fromStdString(path));
    });
    // The manual page is already a URL; fromLocalFile would turn it into the path of a file.
    if (target.starts_with("man:"))
        OpenWebPage(QUrl(QString::fromStdString(target)));
    else
        OpenWebPage(QUrl::fromLocalFile(QString::fromStdString(target)));
}

void CTessalyDlg::ShowAbout() {
    CAboutDlg box(m_versionText, NDIlib_version(), this, ndi::ActiveRuntime().Kind());
    box.exec();
}

void CTessalyDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_windowRect = frameGeometry();
    // The window is moved only once. OnInitDialog sets the flag and the first showing clears it,
    // so later showings leave the window where the operator put it.
    if (!m_supportDialogPending || !m_supportDialog) return;
    // First showing: the window moves up by 250 pixels (but not off the top of the
    // screen) and the support dialog appears 10 pixels below it, centred.
    int top = y() - 250;
    // From y = 600 the window goes to 350. From y = 100 the result would be -150, which is raised
    // to the top of the usable screen area.
    if (QScreen* screen = this->screen()) top = std::max(top, screen->availableGeometry().top());
    move(x(), top);
    // Read after the move, because the support dialog is placed relative to the new position.
    const QRect main = frameGeometry();
    const int width = m_supportDialog->frameGeometry().width();
    // QRect::bottom() is the last row inside the window, hence the 1 added before the gap of 10.
    // With the window at 100 and 600 wide, a dialog 700 wide goes to 100 - (700 - 600) / 2 = 50
    // and stands out by 50 on both sides.
    m_supportDialog->move(main.left() - (width - main.width()) / 2, main.bottom() + 1 + 10);
    m_supportDialog->show();
    m_supportDialogPending = false;
}

// Sees events of the whole program before their receivers do, so each branch tests whom the event
// is meant for. Returning true ends the event there. The focus branch does not, because the field
// still has to handle the loss of focus itself.
bool CTessalyDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_speakerPicture && event->type() == QEvent::MouseButtonPress) {
        SetMonitorVolume(static_cast<QMouseEvent*>(event)->position().toPoint().y());
        return true;
    }
    if (event->type() == QEvent::FocusOut && !validating_) {
        for (int i = 0; i < 4; ++i)
            if (watched == m_thresholdEdits[i]) ValidateThreshold(i);
    }
    // While a message box or another dialog is active, its keys are left to it.
    if (event->type() == QEvent::KeyPress && isActiveWindow()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Qt also passes a key through the filter for the native window object, which is not a
        // QWidget. The cast gives null there, so the key is handled once, at the widget.
        QWidget* target = qobject_cast<QWidget*>(watched);
        if (target && (target == this || isAncestorOf(target))) {
            // Enter moves the focus like Tab and never closes the window.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // Exit is the default button, so an Enter that reached QDialog would press it.
                focusNextChild();
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                OnOK();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CTessalyDlg::closeEvent(QCloseEvent* event) {
    // The close box does nothing: Exit and Esc are the way out.
    if (!exiting_) event->ignore();
}

// QDialog calls this on its own, for example for Esc. Until exiting_ is set the call does nothing;
// the real ways out call QDialog::reject directly.
void CTessalyDlg::reject() {
    if (exiting_) QDialog::reject();
}

// Serves the Exit button and Esc. While a source is connected, OK in the box only starts the
// disconnection, and the operator has to press Exit again to leave.
void CTessalyDlg::OnOK() {
    if (exiting_) return;
    if (m_session->m_connected) {
        if (ShowMessage(this, QStringLiteral("You must disconnect the NDI Source first"),
                        kQuitCaption, MessageButtons::OkCancel) == MessageAnswer::Ok) {
            m_session->m_captureRun = 0;
            m_sourceCombo->ResetSourceSelection();
        }
        return;
    }
    if (ShowMessage(this, QStringLiteral("OK to exit?"), kQuitCaption, MessageButtons::OkCancel) !=
        MessageAnswer::Ok)
        return;
    if (settingsLoaded_) SaveSettingsFile();
    // Teardown returns at once when exiting_ is set, so the flag may be set only after it.
    Teardown();
    exiting_ = true;
    emit finishedRun();
    QDialog::reject();
}

// The way out for stop signals. It asks nothing, and a connected source is disconnected here
// instead of holding up the exit.
void CTessalyDlg::Shutdown() {
    if (exiting_) return;
    // Nobody is there to close a box: a failed save must not stop the exit.
    SignalPathScope signalPath;
    m_session->m_captureRun = 0;
    // The capture thread hands its last texts to this thread: keep serving it while
    // waiting for it to end.
    QElapsedTimer waited;
    // Waits 3 seconds at most. If the capture thread has not ended by then, Teardown waits up to 3
    // more, so an exit can take about 6 seconds before the thread is closed.
    waited.start();
    while (m_session->m_connected && waited.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (settingsLoaded_) SaveSettingsFile();
    Teardown();
    exiting_ = true;
    emit finishedRun();
    QDialog::reject();
}

// Ends everything that OnInitDialog and the session started. After one of the regular ways out the
// destructor calls it again, and that call returns at the first test.
void CTessalyDlg::Teardown() {
    if (exiting_) return;
    // The timers stop first, because the loop below still processes events and a tick would go on
    // working with parts that are being taken down.
    timer1_.stop();
    timer2_.stop();
    timer3_.stop();
    // A capture thread that is still ending may be handing this thread a text.
    QElapsedTimer waited;
    waited.start();
    while (m_session->m_connected && waited.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The capture thread has to be gone before its receiver is destroyed further down. The
    // finders, the receiver and the alert sender all come before NDIlib_destroy, which ends the
    // library they belong to.
    m_session->CloseCaptureThread();
    m_sourceCombo->Shutdown();
    if (m_startupFinder) NDIlib_find_destroy(m_startupFinder);
    m_startupFinder = nullptr;
    m_session->DestroyReceiver();
    StopAlertSender();
    if (m_ndiReady) NDIlib_destroy();
    m_ndiReady = false;
    // Nothing watches any more: displays that follow this meter over the bus show that
    // no source is watched. (The relay board switches both channels off when it closes.)
    if (numberKnown_) AnnounceState(int(AlertState::NoSource));
    // The capture thread that fed the outputs has been closed above, so no new sound is added
    // while they drain.
    if (audioStarted_) {
        // Waiting is bounded: a device that stops returning buffers must not hang the
        // exit; closing it hands back what it still holds.
        m_outputs.Drain(std::chrono::milliseconds(1000));
        audioStarted_ = false;
    }
}

} // namespace tessaly::meter
