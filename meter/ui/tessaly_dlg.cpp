// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/tessaly_dlg.h"

#include "meter/loudness/loudness_text.h"

#include <QApplication>
#include <QCloseEvent>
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
#include <QUrl>
#include <QValidator>
#include <algorithm>
#include <cstdlib>

#include "draw/meter_pictures.h"
#include "draw/pictures_ad.h"
#include "meter/app/help_file.h"
#include "meter/model/state_texts.h"
#include "meter/ui/about_dlg.h"
#include "meter/ui/ad_dialog.h"
#include "meter/ui/alarm_rules_dlg.h"
#include "meter/ui/audio_settings.h"
#include "meter/ui/col_static.h"
#include "meter/ui/dialog_units.h"
#include "meter/ui/event_history_window.h"
#include "meter/ui/message_box.h"
#include "meter/ui/ndi_combobox.h"
#include "meter/ui/pmeter_button.h"
#include "meter/ui/vid_box_control.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/runtime_selection.h"

// Set by the build: without them Help would open nothing.
#if !defined(TESSALY_USER_GUIDE) || !defined(TESSALY_DOC_FROM_BIN)
#error "the build must say where the user guide lies (TESSALY_USER_GUIDE, TESSALY_DOC_FROM_BIN)"
#endif

namespace tessaly::meter {

namespace {

// The box in pixels, 16:9 rounded to whole pixels: 120 * 16 / 9 is 213.3.
constexpr int kVideoBoxWidth = 213;
constexpr int kVideoBoxHeight = 120;
const char* kNdiPage = "https://ndi.video/";
const char* kGroupPage = "https://social.korvex.example/groups/ndi-meters";

// The parent owns the label and deletes it. align carries only the horizontal part; the vertical
// centring is added here.
QLabel* MakeLabel(QWidget* parent, const QString& text, Qt::Alignment align = Qt::AlignLeft) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(align | Qt::AlignVCenter);
    return label;
}

} // namespace

CTessalyDlg::CTessalyDlg(tessaly::meter::Meter& meter, QWidget* parent)
    : QDialog(parent), meter_(meter) {
    meter_.AddView(*this);
    // What the meter tells its operator appears as a box over this window.
    UseMessageBoxes(this);
    BuildControls();
    // Installed on the application, so eventFilter sees the keys, focus changes and clicks of the
    // child controls before they do, and no control needs a subclass for it.
    qApp->installEventFilter(this);
    // Timer 1's period is behaviour too: coarse timers would round it by up to 5 %.
    topmostTimer_.setTimerType(Qt::PreciseTimer);
    connect(&topmostTimer_, &QTimer::timeout, this, &CTessalyDlg::OnTimer1);
    // The window does not end by itself: it waits for this signal and closes in OnMeterFinished.
    connect(&meter_, &Meter::finishedRun, this, &CTessalyDlg::OnMeterFinished);
}

CTessalyDlg::~CTessalyDlg() {
    // Removed first, so that no event reaches eventFilter while the window is being taken down.
    // The child controls still exist in this body, as the base class destructor deletes them
    // afterwards; RemoveView below depends on that.
    qApp->removeEventFilter(this);
    // Waits for a capture-thread call into the meter bar or the video box to return.
    meter_.RemoveView(*this);
}

// Creates the controls as children of this window, which owns them, and places them in dialog
// units. The order matters in places: pictures are drawn or scaled to the size of their label, so
// place() has to come before setPixmap().
void CTessalyDlg::BuildControls() {
    setWindowTitle(QStringLiteral("KORVEX NDI® Velmora Meter"));
    setFont(DialogUnits::DialogFont());
    // The classic dialog font's base units (6 x 13): with our font's smaller ones the
    // controls would lose their pixel sizes and the pictures their shapes.
    const DialogUnits fontUnits(font());
    // Each base unit is raised to the classic value but never lowered: a font with 5 x 12 is laid
    // out with 6 x 13, one with 8 x 16 keeps its own units.
    const DialogUnits du(std::max(fontUnits.BaseX(), DialogUnits::kClassicBaseX),
                         std::max(fontUnits.BaseY(), DialogUnits::kClassicBaseY));

    m_menuBar = new QMenuBar(this);
    QMenu* menu = m_menuBar->addMenu(QStringLiteral("&Tessaly"));
    QAction* settings = menu->addAction(QStringLiteral("Audio Alert Settings"));
    connect(settings, &QAction::triggered, this, &CTessalyDlg::OpenOutputSettings);
    QAction* history = menu->addAction(QStringLiteral("Event history"));
    connect(history, &QAction::triggered, this, [this] { OpenEventHistory(meter_, this); });
    QAction* rules = menu->addAction(QStringLiteral("Alarm rules"));
    connect(rules, &QAction::triggered, this, &CTessalyDlg::OpenAlarmRules);
    QAction* resetLoudness = menu->addAction(QStringLiteral("Reset loudness"));
    connect(resetLoudness, &QAction::triggered, &meter_, &Meter::ResetLoudness);
    menu->addSeparator();
    QAction* help = menu->addAction(QStringLiteral("Open online help (ReadMe file)"));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    connect(help, &QAction::triggered, this, &CTessalyDlg::OpenHelp);
    QAction* about = menu->addAction(QStringLiteral("&About Tessaly..."));
    connect(about, &QAction::triggered, this, &CTessalyDlg::ShowAbout);
    // Asked for after the menu has been filled. The menu bar lies inside the client area, so this
    // height moves the other controls down and is added to the window's height.
    const int top = m_menuBar->sizeHint().height();
    m_menuBar->setGeometry(0, 0, du.X(401), top);
    // Converts a rectangle from dialog units to pixels and shifts it below the menu bar. Positions
    // passed here therefore count from the lower edge of the menu bar.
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
    // Under the read-out and the source list, only while channels are judged one by one.
    m_channelReadout = MakeLabel(this, QString(), Qt::AlignLeft);
    place(m_channelReadout, 228, 105, 124, 8);
    m_channelReadout->hide();
    m_sourceCombo = new NDIcombobox(this);
    place(m_sourceCombo, 265, 91, 130, 14);

    m_referenceButton = new QPushButton(QStringLiteral("EBU o/p"), this);
    place(m_referenceButton, 7, 112, 39, 14);
    m_volumeLabel = MakeLabel(this, QStringLiteral("Mute"), Qt::AlignRight);
    place(m_volumeLabel, 51, 115, 17, 8);
    m_speakerPicture = new QLabel(this);
    place(m_speakerPicture, 72, 110, 23, 17);
    // Matches the "Mute" text set above; later SetMonitorVolume changes the label, the picture and
    // the meter's volume together.
    m_speakerPicture->setPixmap(SpeakerPixmap(SpeakerPicture::Muted, m_speakerPicture->size()));

    place(MakeLabel(this, QStringLiteral("Thresholds:  OK/High +")), 97, 115, 76, 8);
    place(MakeLabel(this, QStringLiteral("OK/Low -"), Qt::AlignRight), 191, 115, 30, 8);
    place(MakeLabel(this, QStringLiteral("Low/No -")), 240, 115, 30, 8);
    place(MakeLabel(this, QStringLiteral("dBu  -  timeout")), 285, 115, 48, 8);
    const int editX[4] = {173, 222, 270, 334};
    // The index is the ThresholdField value, in the order OK/High, OK/Low, Low/No, timeout.
    // ShowThresholds fills the fields in this order, and ValidateThreshold, ThresholdEdit and
    // eventFilter convert between index and enum, so a change of order has to be made in all of
    // them.
    for (int i = 0; i < 4; ++i) {
        auto* edit = new QLineEdit(this);
        edit->setAlignment(Qt::AlignRight);
        // Lets through digits and also an empty text. Limits are not checked while typing but by
        // the meter, when the field loses the focus.
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        edit->setFrame(true);
        place(edit, editX[i], 113, 13, 12);
        m_thresholdEdits[i] = edit;
    }

    m_connectionPictureLabel = new QLabel(this);
    place(m_connectionPictureLabel, 354, 109, 20, 18);
    // Drawn once, at the size the label has just been given, and stored by enum value.
    // ShowConnectionPicture then only picks one, so a new kind has to be added to this list as
    // well.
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
    // Enter does not press this button from within the window, because eventFilter turns the key
    // into a focus step first.
    m_exitButton->setDefault(true);
    place(m_exitButton, 352, 131, 43, 14);

    // The loudness line below the bottom row: the window grows, no control moves.
    m_loudnessLine = MakeLabel(this, QString::fromStdString(loudness::LoudnessLine({})));
    place(m_loudnessLine, 10, 150, 385, 8);

    // The size is fixed because the controls have fixed places and no layout would move them. The
    // loudness line ends at 150 + 8 = 158 units, which leaves a margin of 3 below it.
    setFixedSize(du.X(401), du.Y(161) + top);
    // This call replaces the whole set of flags. CustomizeWindowHint switches off the default
    // title bar buttons, so only those named here are asked for: minimise, but neither maximise
    // nor close. closeEvent deals with a close request that comes all the same.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint);

    // The click goes straight to the meter; the button's caption is set in ShowReference and not
    // here.
    connect(m_referenceButton, &QPushButton::clicked, &meter_, &Meter::ToggleReference);
    connect(m_disconnectButton, &QPushButton::clicked, &meter_, &Meter::Disconnect);
    connect(m_exitButton, &QPushButton::clicked, this, &CTessalyDlg::OnOK);
    connect(m_ndiLinkButton, &QPushButton::clicked, this,
            [] { OpenWebPage(QUrl(QString::fromLatin1(kNdiPage))); });
    connect(m_makerLinkButton, &QPushButton::clicked, this,
            [] { OpenWebPage(QUrl(QString::fromLatin1(kMakerWebPage))); });
    // The index is a position in the combo box. Mirror() adds the list's items in their own order
    // and puts the hint last and disabled, so the index also fits the source list.
    connect(m_sourceCombo, &NDIcombobox::sourceChosen, &meter_, &Meter::ChooseSource);
    connect(m_sourceCombo, &NDIcombobox::droppedDown, &meter_, &Meter::SourceListOpened);
    connect(m_sourceCombo, &NDIcombobox::selectionCancelled, &meter_,
            &Meter::SourceChoiceCancelled);
}

// Second stage of the start-up, after the constructor. It returns false when the meter does not
// start; the timers are then not running, no support dialog exists and the window has not been
// made topmost.
bool CTessalyDlg::OnInitDialog() {
    // The window's own steps of the start-up, then the meter's.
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
    // The window's own preparations stand before this call, so what the meter shows while it
    // starts finds the indicator's colours and the video box ready.
    if (!meter_.Start()) return false;

    topmostTimer_.start(750);
    m_meterBar->Start();
    // The meter has seeded the generator.
    m_supportDialog = new AdDialog(this);
    // The remainder gives a variant from 0 to 9. Drawn before the generator is seeded, it would be
    // the same at each start.
    m_supportDialog->m_variant = std::rand() % 10;
    // Only noted here, because the dialog's place depends on where the window stands; showEvent
    // moves and shows it.
    m_supportDialogPending = true;

    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Lets OnTimer1 set the topmost flag once more, 750 ms after the start.
    m_topmostPending = 1;
    return true;
}

void CTessalyDlg::OnTimer1() {
    // The count goes from 1 to 0 on the first tick, and the ticks after that find nothing to do.
    if (m_topmostPending > 0) {
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (isVisible()) show();
        --m_topmostPending;
    }
}

// Brings the controls up to date with the meter's state. parts is a bit mask of StatePart values,
// and controls whose bit is not set keep what they show: with Levels and Clients set, only the
// read-outs and the client indicator are touched.
void CTessalyDlg::ShowState(const MeterState& state, unsigned parts) {
    auto has = [parts](StatePart part) { return (parts & unsigned(part)) != 0; };
    auto text = [](const std::string& s) { return QString::fromStdString(s); };
    // The text functions are named with their namespace because the window's own getters, such as
    // SourceStatusText(), would hide them.
    if (has(StatePart::Source))
        m_sourceStatus->setText(text(tessaly::meter::SourceStatusText(state.source)));
    if (has(StatePart::Audio))
        m_audioStatus->setText(text(tessaly::meter::AudioStatusText(state.source)));
    if (has(StatePart::Video))
        m_videoStatus->setText(text(tessaly::meter::VideoStatusText(state.source)));
    if (has(StatePart::Connection)) ShowConnectionPicture(state.source.picture);
    if (has(StatePart::Reference)) ShowReference(state.reference);
    if (has(StatePart::Levels)) {
        m_levelReadout->setText(text(tessaly::meter::ReadoutText(state.levels.peakDbu)));
        const QString channels = text(tessaly::meter::ChannelLineText(state));
        // Compared with what can be seen, where a hidden label counts as empty. From hidden, an
        // empty text changes nothing, a first text fills and shows the label, and a later empty
        // text hides it again.
        if (channels != ChannelReadoutText()) {
            m_channelReadout->setText(channels);
            m_channelReadout->setVisible(!channels.isEmpty());
        }
    }
    if (has(StatePart::Clients)) {
        // An index into the six colours set in OnInitDialog, so it has to lie between 0 and 5.
        // Entry 0 is an invalid QColor.
        m_clientIndicator->m_colourIndex = state.clients.colour;
        m_clientIndicator->update();
    }
    if (has(StatePart::Title)) setWindowTitle(text(tessaly::meter::TitleText(state)));
    if (has(StatePart::Thresholds)) ShowThresholds(state.thresholds);
}

void CTessalyDlg::ShowConnectionPicture(ConnectionPicture picture) {
    connectionPicture_ = picture;
    m_connectionPictureLabel->setPixmap(connectionPixmaps_[int(picture)]);
}

void CTessalyDlg::ShowReference(Reference reference) {
    const bool ebu = reference == Reference::Ebu;
    m_referenceButton->setText(ebu ? QStringLiteral("EBU o/p") : QStringLiteral("SMPTE o/p"));
    // Negated because the bar takes true for SMPTE. Caption and scale change in the same call, so
    // they cannot disagree.
    m_meterBar->SetSmpte(!ebu);
}

void CTessalyDlg::ShowLevels(const FramePeaks& peaks) {
    // The meter bar's model only holds atomics: safe from the capture thread.
    m_meterBar->Model().SetLevels(peaks.peak[0], peaks.peak[1], peaks.integerPeak[0],
                                  peaks.integerPeak[1]);
}

void CTessalyDlg::ClearLevelActivity() {
    // An atomic: the capture thread may call this at its end.
    m_meterBar->ClearActivity();
}

void CTessalyDlg::ShowVideoFrame(const NdiVideoFrame& frame, int tally) {
    // Capture thread: the box converts into a buffer of its own and asks for a paint
    // without waiting for it.
    m_videoBox->SetTallyState(tally);
    // The tally is passed on whatever the result is, but FrameConverted() follows only when the
    // conversion returns something other than 0.
    if (m_videoBox->ConvertFrame(frame.data, frame.width, frame.height, frame.line_stride,
                                 uint32_t(frame.fourcc), frame.aspect_ratio) != 0)
        m_videoBox->FrameConverted();
}

void CTessalyDlg::ShowVideoCondition(const QString& text) {
    // The view is registered before BuildControls() has made the box; a text that meets a null
    // pointer is dropped.
    if (m_videoBox) m_videoBox->SetOverlay(text);
}

QString CTessalyDlg::ChannelReadoutText() const {
    // isHidden() looks at the label's own state. isVisible() would also be false while the whole
    // window is not shown, and ShowState would then take an unchanged text for a new one.
    return m_channelReadout->isHidden() ? QString() : m_channelReadout->text();
}

QString CTessalyDlg::ReadoutText() const {
    return m_levelReadout->text();
}

void CTessalyDlg::ShowStatePicture(AlertState state, const QImage& image) {
    shownState_ = state;
    // A picture that failed to load is not drawn.
    m_statusPicture->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
}

void CTessalyDlg::ShowThresholds(const Thresholds& t) {
    // setText() clears the field's modified flag, so values shown from here count as untouched in
    // ValidateThreshold until the operator types.
    m_thresholdEdits[0]->setText(QString::number(t.okHighDb));
    m_thresholdEdits[1]->setText(QString::number(t.okLowDb));
    m_thresholdEdits[2]->setText(QString::number(t.lowNoDb));
    m_thresholdEdits[3]->setText(QString::number(t.timeoutSec));
}

void CTessalyDlg::OpenOutputSettings() {
    // The dialog runs inside the callback, so the references the meter hands over are used only
    // during this call. EditOutputSettings goes on when the dialog has closed.
    meter_.EditOutputSettings([this](SoundOutputs& outputs, QString& identText, RelayBoard& relay) {
        AudioSettings dialog(outputs, identText, relay, this);
        dialog.exec();
    });
}

void CTessalyDlg::OpenAlarmRules() {
    const MeterState& state = meter_.State();
    // The dialog starts from the meter's present rules and is asked for its own afterwards. Unless
    // it is accepted, neither rule set is passed back.
    AlarmRulesDlg dialog(state.rules, state.videoRules, this);
    if (dialog.exec() != QDialog::Accepted) return;
    meter_.SetAlertRules(dialog.Rules());
    meter_.SetVideoRules(dialog.VideoRules());
}

// y is the pixel row of the click, counted from the top of the speaker picture. Up to 8 means
// Full, 9 to 16 Dim and anything lower Mute: a click at 12 fails the first test, passes the second
// and gives Dim.
void CTessalyDlg::SetMonitorVolume(int y) {
    MonitorVolume volume = MonitorVolume::Mute;
    SpeakerPicture picture = SpeakerPicture::Muted;
    QString text = QStringLiteral("Mute");
    if (y <= 8) {
        volume = MonitorVolume::Full;
        picture = SpeakerPicture::Full;
        text = QStringLiteral("Full");
    } else if (y <= 16) {
        volume = MonitorVolume::Dim;
        picture = SpeakerPicture::Dim;
        text = QStringLiteral("Dim");
    }
    meter_.SetMonitorVolume(volume);
    shownSpeaker_ = picture;
    m_volumeLabel->setText(text);
    m_speakerPicture->setPixmap(SpeakerPixmap(picture, m_speakerPicture->size()));
}

QString CTessalyDlg::VolumeText() const {
    return m_volumeLabel->text();
}

// Runs when a threshold field loses the focus. The meter checks the entry; if it returns a
// message, the field gets the value from the check, the operator is told and the focus goes back
// to the field.
void CTessalyDlg::ValidateThreshold(ThresholdField field) {
    QLineEdit* edit = m_thresholdEdits[int(field)];
    // Only what the operator typed is an entry: a limit put into the field by an earlier
    // check is not, when the field loses the focus again untouched.
    const ThresholdEntry entry =
        edit->isModified() ? ThresholdEntry::Typed : ThresholdEntry::Untouched;
    // Cleared only after it has been read, so one typed text is reported as Typed once and not
    // again when the focus just passes through.
    edit->setModified(false);
    ThresholdCheck check = meter_.SetThreshold(field, edit->text().toStdString(), entry);
    // An empty message means there is nothing to correct, and the text stays as it is.
    if (check.message.empty()) return;
    // The modal box and setFocus() can both make a threshold field lose the focus. eventFilter
    // would then check again and open a second box on top of the first, so it skips its check
    // while this is set.
    validating_ = true;
    edit->setText(QString::number(check.value));
    ShowMessage(this, QString::fromStdString(check.message));
    edit->setFocus();
    // With the whole text selected, the next digit replaces the corrected value.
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
QLineEdit* CTessalyDlg::ThresholdEdit(ThresholdField field) const {
    return m_thresholdEdits[int(field)];
}

void CTessalyDlg::OpenHelp() {
    const HelpPlaces places{QCoreApplication::applicationDirPath().toStdString(),
                            TESSALY_DOC_FROM_BIN, TESSALY_USER_GUIDE};
    const std::string target = HelpTarget(places, [](const std::string& path) {
        return QFile::exists(QString::fromStdString(path));
    });
    // A man: target is already a URL and is parsed as one. Any other target is a file path, and
    // fromLocalFile() keeps a character such as # as part of the name instead of starting a
    // fragment.
    if (target.starts_with("man:"))
        OpenWebPage(QUrl(QString::fromStdString(target)));
    else
        OpenWebPage(QUrl::fromLocalFile(QString::fromStdString(target)));
}

void CTessalyDlg::ShowAbout() {
    CAboutDlg box(QString::fromStdString(meter_.State().versions.file), NDIlib_version(), this,
                  ndi::ActiveRuntime().Kind());
    box.exec();
}

void CTessalyDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_windowRect = frameGeometry();
    // Later showings, for instance after minimising, stop here, so the window is moved only once.
    if (!m_supportDialogPending || !m_supportDialog) return;
    // First showing: the window moves up by 250 pixels (but not off the top of the
    // screen) and the support dialog appears 10 pixels below it, centred.
    int top = y() - 250;
    // With y() at 400 the window goes to 150. With y() at 100 the result would be -150, which is
    // raised to the top of the screen's free area.
    if (QScreen* screen = this->screen()) top = std::max(top, screen->availableGeometry().top());
    move(x(), top);
    // Read after move(), since the support dialog is placed relative to the new position.
    const QRect main = frameGeometry();
    const int width = m_supportDialog->frameGeometry().width();
    // Half the difference in width centres the dialog: for a window at 100 that is 600 wide and a
    // dialog of 400, the left edge is 100 + 100 = 200. bottom() is the window's last pixel row, so
    // + 1 is the first row below it and 10 is the gap.
    m_supportDialog->move(main.left() - (width - main.width()) / 2, main.bottom() + 1 + 10);
    m_supportDialog->show();
    m_supportDialogPending = false;
}

// Returning true ends the event here, as for the speaker click, Enter and Esc. A focus loss is
// only observed and passed on, because the line edit has to handle it too.
bool CTessalyDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_speakerPicture && event->type() == QEvent::MouseButtonPress) {
        SetMonitorVolume(static_cast<QMouseEvent*>(event)->position().toPoint().y());
        return true;
    }
    if (event->type() == QEvent::FocusOut && !validating_) {
        for (int i = 0; i < 4; ++i)
            if (watched == m_thresholdEdits[i]) ValidateThreshold(ThresholdField(i));
    }
    // The filter also sees keys meant for other windows of the program, so this window has to be
    // the active one.
    if (event->type() == QEvent::KeyPress && isActiveWindow()) {
        auto* key = static_cast<QKeyEvent*>(event);
        QWidget* target = qobject_cast<QWidget*>(watched);
        // The cast gives null for objects that are not widgets, such as window handles.
        // isAncestorOf() stops at window borders, so Enter and Esc in the opened source list or in
        // a dialog keep their usual meaning.
        if (target && (target == this || isAncestorOf(target))) {
            // Enter moves the focus like Tab and never closes the window.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                focusNextChild();
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                // Esc takes the same way out as the Exit button.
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

// QDialog would end the window on a reject; this ignores it until OnMeterFinished has set
// exiting_, so the window does not go before the meter has finished.
void CTessalyDlg::reject() {
    if (exiting_) QDialog::reject();
}

void CTessalyDlg::OnMeterFinished() {
    topmostTimer_.stop();
    // Set before the window ends, because closeEvent and reject() turn requests down until then.
    exiting_ = true;
    // Sent before QDialog::reject(), which hides the window and ends a running exec().
    emit finishedRun();
    QDialog::reject();
}

void CTessalyDlg::ShowLoudness(const loudness::LoudnessValues& values, bool) {
    const QString text = QString::fromStdString(loudness::LoudnessLine(values));
    // Set only on a change, so repeated equal values do not touch the label.
    if (m_loudnessLine->text() != text) m_loudnessLine->setText(text);
}

void CTessalyDlg::ShowSources(const SourceList& list) {
    // Mirror() clears and refills the box only when an item's text or the number of items differs,
    // so an equal list does not rebuild an opened drop-down.
    m_sourceCombo->Mirror(list);
}

void CTessalyDlg::ShowEvent(const events::EventRecord& record) {
    AddToEventHistory(record, this);
}

QString CTessalyDlg::LoudnessText() const {
    return m_loudnessLine->text();
}

} // namespace tessaly::meter
