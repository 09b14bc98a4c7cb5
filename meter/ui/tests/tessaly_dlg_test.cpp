// SPDX-License-Identifier: Apache-2.0
// The main window in one process with the real runtime and a test sender.

#include "common/bus_messages.h"
#include "meter/ui/col_static.h"
#include "platform/bus/bus.h"
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "meter/app/tests/meter_test_support.h"
#include "meter/settings/tests/settings_file_bytes.h"
#include "meter/ui/ad_dialog.h"
#include "meter/ui/event_history_dlg.h"
#include "meter/ui/loudness_plot_widget.h"
#include "meter/ui/message_box.h"
#include "meter/ui/ndi_combobox.h"
#include "meter/ui/pmeter_button.h"
#include "meter/ui/tessaly_dlg.h"
#include "meter/ui/vid_box_control.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/tests/test_environment.h"

using namespace tessaly::meter;
using namespace tessaly::meter::testing;
using namespace std::chrono_literals;

namespace {

// Waits until the list shows the source, then picks it as the operator would.
void Choose(Meter& meter, CTessalyDlg& dlg, const std::string& name) {
    // Index 0 holds a status text such as "No NDI sources detected" rather than a source, so the
    // wait asks for an index above 0. findText gives -1 while the name is missing, which fails the
    // same test.
    int index = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            index = dlg.SourceCombo().findText(QString::fromStdString(name));
            return index > 0;
        },
        10s));
    // Setting the index from code only changes the selection. QComboBox emits activated when a
    // user picks an entry, so the test emits it by hand, and that signal is what the dialog is
    // expected to act on.
    dlg.SourceCombo().setCurrentIndex(index);
    emit dlg.SourceCombo().activated(index);
    // The probe runs on the capture thread: wait until it has found the frames.
    ASSERT_TRUE(WaitUntil([&] { return meter.State().source.receiving; }, 10s));
}

TEST(MainWindow, StartsWithItsDefaults) {
    // Locals are destroyed in reverse order, so the dialog goes before the meter it was built on,
    // and the scripted boxes outlast both. Keep this order of declaration in new tests.
    ScriptedBoxes boxes;
    Meter meter;
    CTessalyDlg dlg(meter);
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("KORVEX NDI® Velmora Meter"));
    EXPECT_EQ(dlg.SourceStatusText(), "NDI Source");
    EXPECT_EQ(dlg.AudioStatusText(), "No audio signal");
    EXPECT_EQ(dlg.VideoStatusText(), "No video signal");
    EXPECT_EQ(dlg.ReferenceCaption(), "EBU o/p");
    EXPECT_EQ(dlg.ThresholdEdit(ThresholdField::OkHigh)->text(), "12");
    EXPECT_EQ(dlg.ThresholdEdit(ThresholdField::OkLow)->text(), "15");
    EXPECT_EQ(dlg.ThresholdEdit(ThresholdField::LowNo)->text(), "36");
    EXPECT_EQ(dlg.ThresholdEdit(ThresholdField::Timeout)->text(), "1");
    EXPECT_EQ(
        std::count(meter.State().versions.file.begin(), meter.State().versions.file.end(), '.'), 3);
    EXPECT_EQ(dlg.SourceCombo().currentText(), "No NDI sources detected");
    // Below it, what our own runtime cannot see: shown, never chosen.
    ASSERT_EQ(dlg.SourceCombo().count(), 2);
    const QString hint = dlg.SourceCombo().itemText(1);
    EXPECT_TRUE(hint.startsWith("Only sources of Tessaly programs are visible"))
        << hint.toStdString();
    // Whether a single entry is enabled is not on QComboBox's own interface. It is read from the
    // item in the standard item model, hence the cast and the null check before the item is used.
    const auto* model = qobject_cast<const QStandardItemModel*>(dlg.SourceCombo().model());
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->item(1)->isEnabled());
    EXPECT_EQ(dlg.SourceCombo().toolTip(), hint);
    EXPECT_TRUE(boxes.asked.empty());
    meter.ToggleReference();
    EXPECT_EQ(dlg.ReferenceCaption(), "SMPTE o/p");
    meter.ToggleReference();
    EXPECT_EQ(dlg.ReferenceCaption(), "EBU o/p");
}

TEST(MainWindow, EnterMovesTheFocusAndEscAsksToExit) {
    ScriptedBoxes boxes;
    Meter meter;
    CTessalyDlg dlg(meter);
    dlg.OnInitDialog();
    QSignalSpy finished(&dlg, &CTessalyDlg::finishedRun);
    dlg.show();
    // hasFocus() is true only for a widget in the active window. The window is therefore shown and
    // activated before the focus checks, which would otherwise wait in vain.
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.ThresholdEdit(ThresholdField::OkHigh)->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return dlg.ThresholdEdit(ThresholdField::OkHigh)->hasFocus(); }));
    QTest::keyClick(dlg.ThresholdEdit(ThresholdField::OkHigh), Qt::Key_Return);
    EXPECT_FALSE(dlg.ThresholdEdit(ThresholdField::OkHigh)->hasFocus());
    EXPECT_TRUE(boxes.asked.empty()); // Enter never reaches the Exit button
    EXPECT_EQ(finished.count(), 0);

    boxes.answers = {MessageAnswer::Cancel};
    // The key goes to an edit field and not to the dialog, so this also covers Escape travelling
    // from a child control up to the exit question. The answer has to be set beforehand, because
    // the question is asked inside this call.
    QTest::keyClick(dlg.ThresholdEdit(ThresholdField::OkLow), Qt::Key_Escape);
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, "OK to exit?");
    EXPECT_EQ(boxes.asked[0].caption, "Quit NDI VelmoraMeter");
    EXPECT_EQ(boxes.asked[0].buttons, MessageButtons::OkCancel);
    EXPECT_EQ(finished.count(), 0);

    boxes.answers = {MessageAnswer::Ok};
    dlg.ExitButton()->click();
    // The list of questions is not cleared between the two steps, so the second one is at index 1.
    // Both routes, Escape and the Exit button, must ask the same thing, and finishedRun follows
    // the OK but not the Cancel.
    ASSERT_EQ(boxes.asked.size(), 2u);
    EXPECT_EQ(boxes.asked[1].text, "OK to exit?");
    EXPECT_EQ(finished.count(), 1);
}

TEST(MainWindow, ConnectsToTheChosenSourceAndDisconnectsFirstOnExit) {
    ScriptedBoxes boxes;
    TestSource source("studio");
    Meter meter;
    CTessalyDlg dlg(meter);
    dlg.OnInitDialog();
    QSignalSpy finished(&dlg, &CTessalyDlg::finishedRun);
    Choose(meter, dlg, source.Name());
    ASSERT_EQ(meter.State().capture.connected, true);
    EXPECT_EQ(dlg.AudioStatusText(), "2 Ch - 48.0 KHz");
    EXPECT_EQ(dlg.VideoStatusText(), "Video present");
    EXPECT_EQ(dlg.ReferenceCaption(), "SMPTE o/p"); // 30000/1001
    EXPECT_EQ(dlg.ShownConnectionPicture(), ConnectionPicture::AudioVideo);
    EXPECT_TRUE(dlg.SourceStatusText().endsWith(QString::fromStdString(" - " + source.Name())));
    // Frames after the first three reach the video box in place of its idle picture.
    EXPECT_TRUE(WaitUntil([&] {
        // The drawing plan is asked for at the control's own size of 213 x 120 pixels, so no
        // screen contents need to be compared. A plan with a 32 x 18 picture at 24 bits is
        // recognised as a frame of the test source.
        const VidDrawPlan plan = dlg.VideoBox()->Box().DrawItem(213, 120);
        return plan.picture && plan.info.width == 32 && plan.info.Rows() == 18 &&
               plan.info.bitsPerPixel == 24;
    }));

    // The level tick reads the held peak and the machine calls the audio OK.
    ASSERT_TRUE(
        WaitUntil([&] { return meter.State().alarm.code == tessaly::AlertState::AudioOk; }));
    EXPECT_EQ(dlg.ReadoutText(), "-2.0 dBu");
    EXPECT_EQ(dlg.ShownStatePicture(), tessaly::AlertState::AudioOk);
    EXPECT_TRUE(dlg.MeterBar()->AnyActivity());
    EXPECT_TRUE(dlg.MeterBar()->IsSmpte()); // the source runs at 30000/1001

    // Exit while connected: the disconnect-first question; Cancel keeps the connection.
    boxes.answers = {MessageAnswer::Cancel};
    dlg.ExitButton()->click();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, "You must disconnect the NDI Source first");
    EXPECT_EQ(boxes.asked[0].caption, "Quit NDI VelmoraMeter");
    // Cancel must leave the capture untouched. The next step depends on it, as it asks the same
    // question again and needs a capture that is still running.
    EXPECT_EQ(meter.State().capture.running, true);

    // OK disconnects but does not exit.
    boxes.answers = {MessageAnswer::Ok};
    dlg.ExitButton()->click();
    // Two flags describe the end of a capture. running drops within the click itself, while
    // connected drops later, when the capture has really ended, so the first is checked at once
    // and the second is waited for. The "No audio" and "No video" texts are read after that wait.
    EXPECT_EQ(meter.State().capture.running, false);
    EXPECT_EQ(dlg.SourceCombo().itemText(0), "No source selected");
    ASSERT_TRUE(WaitUntil([&] { return !meter.State().capture.connected; }));
    EXPECT_EQ(dlg.AudioStatusText(), "No audio");
    EXPECT_EQ(dlg.VideoStatusText(), "No video");
    EXPECT_EQ(dlg.SourceStatusText(), "No NDI source connected");
    EXPECT_EQ(dlg.ShownConnectionPicture(), ConnectionPicture::Idle);
    EXPECT_EQ(finished.count(), 0);
}

TEST(MainWindow, OpeningTheListStopsTheCapture) {
    ScriptedBoxes boxes;
    TestSource source("opened");
    Meter meter;
    CTessalyDlg dlg(meter);
    dlg.OnInitDialog();
    Choose(meter, dlg, source.Name());
    ASSERT_EQ(meter.State().capture.connected, true);
    // The signal is emitted directly and no popup opens. The capture has to be told to stop within
    // this call: the status reads "Disconnecting" and running is already false when it returns,
    // before connected follows.
    emit dlg.SourceCombo().droppedDown();
    EXPECT_EQ(dlg.SourceStatusText(), "Disconnecting");
    EXPECT_EQ(dlg.SourceCombo().itemText(0), "No source selected");
    EXPECT_EQ(meter.State().capture.running, false);
    ASSERT_TRUE(WaitUntil([&] { return !meter.State().capture.connected; }));
    // Choosing the status item connects nothing.
    emit dlg.SourceCombo().activated(0);
    EXPECT_EQ(meter.State().capture.connected, false);
    EXPECT_EQ(dlg.SourceStatusText(), "No source selected");
}

TEST(MainWindow, FirstShowingPlacesTheSupportDialogOnceAndTimerOneRaisesOnce) {
    ScriptedBoxes boxes;
    Meter meter;
    CTessalyDlg dlg(meter);
    dlg.OnInitDialog();
    ASSERT_NE(dlg.SupportDialog(), nullptr);
    // OnInitDialog creates the support dialog but leaves it hidden. It appears with the first
    // showing of the main window, which is also when the main window is moved.
    EXPECT_FALSE(dlg.SupportDialog()->isVisible());
    dlg.move(100, 400);
    dlg.show();
    EXPECT_TRUE(dlg.SupportDialog()->isVisible());
    // Moved up by 250 (the platform may add its frame's few pixels).
    const int y = dlg.pos().y();
    // The window was put at y = 400, and 400 - 250 = 150. The tolerance of 4 covers the frame, and
    // the position actually reached is kept in y for an exact comparison after the second showing.
    EXPECT_NEAR(y, 150, 4);
    const QPoint placed = dlg.SupportDialog()->pos();
    dlg.hide();
    dlg.show();
    EXPECT_EQ(dlg.pos().y(), y); // later showings move nothing
    EXPECT_EQ(dlg.SupportDialog()->pos(), placed);

    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dlg.TopmostPending(), 1);
    // The handler is called directly instead of waiting for its timer. The first call uses up the
    // pending count of 1, and the second must find nothing to do and leave it at 0 rather than
    // take it below.
    dlg.OnTimer1();
    dlg.OnTimer1();
    EXPECT_EQ(dlg.TopmostPending(), 0);
}

TEST(MainWindow, HelpOpensTheUserGuide) {
    ScriptedBoxes boxes;
    std::vector<QUrl> opened;
    // The opener is replaced by a recorder, so the test starts no browser. The recorder holds a
    // reference to the local list, so it has to be taken out again before this function returns,
    // and that is done ahead of the assertion that could return early.
    SetWebPageOpener([&](const QUrl& url) { opened.push_back(url); });
    Meter meter;
    CTessalyDlg dlg(meter);
    dlg.OnInitDialog();
    dlg.OpenHelp();
    SetWebPageOpener({});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_TRUE(opened[0].toLocalFile().endsWith("docs/USER-GUIDE.md"));
}

TEST(MainWindow, ThresholdEditsAreCheckedWhenTheyLoseTheFocus) {
    ScriptedBoxes boxes;
    Meter meter;
    CTessalyDlg dlg(meter);
    dlg.OnInitDialog();
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    Number(meter); // the meter owns its settings file from here on
    // The cases run in order on one dialog, so their effects add up. A number outside the range
    // becomes the nearest limit: 50 gives 24, and 10 gives 20. An empty field falls back to the 15
    // it had. A null message means that the entry is accepted without a question.
    struct Case {
        ThresholdField edit;
        const char* typed;
        const char* shown;
        const char* message;
    } cases[] = {
        {ThresholdField::OkHigh, "50", "24", "Please enter a value between 0 & 24."},
        {ThresholdField::Timeout, "0", "1", "Please enter a value between 1 & 20."},
        {ThresholdField::LowNo, "10", "20", "Please enter a value between 20 & 60."},
        {ThresholdField::OkLow, "", "15", "Enter a positive integer."},
        {ThresholdField::OkLow, "30", "30", nullptr},
    };
    for (const auto& c : cases) {
        boxes.asked.clear();
        QLineEdit* edit = dlg.ThresholdEdit(c.edit);
        edit->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return edit->hasFocus(); }));
        // setText clears the modified flag, so the flag must be set after it. In the other order
        // the field would look untouched when it loses the focus.
        edit->setText(c.typed);
        edit->setModified(true);      // as typed by the operator
        dlg.ExitButton()->setFocus(); // the edit loses the focus
        // Runs the events still queued from the change of focus, so that the corrected text and
        // the returned focus are in place before the checks.
        QCoreApplication::processEvents();
        EXPECT_EQ(edit->text(), c.shown) << c.typed;
        if (c.message) {
            ASSERT_EQ(boxes.asked.size(), 1u) << c.typed;
            EXPECT_EQ(boxes.asked[0].text, c.message);
            EXPECT_TRUE(edit->hasFocus()) << "the edit gets the focus back";
        } else {
            EXPECT_TRUE(boxes.asked.empty());
        }
    }
    // These are the values in use after all five cases, limits included. The file checked further
    // down differs on purpose for the two fields whose entries were cut to 24 and 20.
    const Thresholds t = meter.State().thresholds;
    EXPECT_EQ(t.okHighDb, 24u);
    EXPECT_EQ(t.timeoutSec, 1u);
    EXPECT_EQ(t.lowNoDb, 20u);
    EXPECT_EQ(t.okLowDb, 30u);

    // The alarm uses the limits, but the file keeps the last valid entries: leaving a
    // field that shows a limit is no entry.
    dlg.ThresholdEdit(ThresholdField::OkHigh)->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return dlg.ThresholdEdit(ThresholdField::OkHigh)->hasFocus(); }));
    dlg.ExitButton()->setFocus();
    QCoreApplication::processEvents();
    // The confirmed exit saves the file.
    boxes.answers = {MessageAnswer::Ok};
    meter.ConfirmExit();
    ASSERT_TRUE(meter.State().run.exiting);
    const auto path = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "tessaly" /
                      meter.State().run.settingsFile;
    std::ifstream saved(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(saved), {}};
    // The file is removed as soon as it is read and before its contents are checked, so a failed
    // check cannot leave it behind for the meter of a later test.
    std::filesystem::remove(path);
    ASSERT_EQ(bytes.size(), 136u);
    std::array<uint8_t, kSettingsBlockSize> raw;
    std::copy(bytes.begin() + 8, bytes.begin() + 8 + kSettingsBlockSize, raw.begin());
    const SettingsBlock block = SettingsBlock::Decode(raw);
    // OkHigh was typed as 50 and shown as 24, but neither was a valid entry, so the file still has
    // the starting 12. For the same reason LowNo stays at 36 and not 20, while the accepted 30 for
    // OkLow is saved.
    EXPECT_EQ(block.okHigh, 12u);
    EXPECT_EQ(block.lowNo, 36u);
    EXPECT_EQ(block.timeout, 1u);
    EXPECT_EQ(block.okLow, 30u);
}

TEST(MainWindow, ControlsHaveTheClassicPixelSizes) {
    ScriptedBoxes boxes;
    Meter meter;
    CTessalyDlg dlg(meter);
    dlg.OnInitDialog();
    // Base units 6 x 13: 401 units across, the meter bar 220 x 20 units; the video box
    // has its fixed pixel size, where 16:9 pictures fit true to shape.
    EXPECT_EQ(dlg.VideoBox()->size(), QSize(213, 120));
    // Dialog units become pixels by width x 6 / 4 and height x 13 / 8. Here 220 x 6 / 4 = 330, and
    // 20 x 13 / 8 = 32.5, which is rounded up to 33.
    EXPECT_EQ(dlg.MeterBar()->size(), QSize(330, 33));
    // The same rule for the window: 401 x 6 / 4 = 601.5, rounded up to 602.
    EXPECT_EQ(dlg.width(), 602);
    EXPECT_GE(dlg.MeterBar()->y(), dlg.VideoBox()->geometry().bottom());
}

TEST(MainWindow, LevelTickShowsTheReadoutAndHoldsNoSourceWhileIdle) {
    ScriptedBoxes boxes;
    Meter meter;
    CTessalyDlg dlg(meter);
    dlg.OnInitDialog();
    EXPECT_TRUE(meter.State().run.levelTickRunning);
    // A condition that never holds turns the wait into a pause of 600 ms. Its result is false by
    // design and is not checked.
    WaitUntil([] { return false; }, 600ms); // two ticks
    EXPECT_EQ(dlg.ReadoutText(), "-INF dBu");
    EXPECT_EQ(meter.State().alarm.code, tessaly::AlertState::NoSource);
    EXPECT_EQ(dlg.ShownStatePicture(), tessaly::AlertState::NoSource);
    ASSERT_FALSE(dlg.StatusPictureControl()->pixmap().isNull());
    EXPECT_EQ(dlg.StatusPictureControl()->pixmap().size(), QSize(360, 120));
    // The light blue of the NoSource picture.
    EXPECT_EQ(dlg.StatusPictureControl()->pixmap().toImage().pixelColor(2, 2),
              QColor(0xBB, 0xE4, 0xEB));
}

TEST(MainWindow, ClientIndicatorShowsTheStatusClients) {
    ScriptedBoxes boxes;
    Meter meter;
    CTessalyDlg dlg(meter);
    dlg.OnInitDialog();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port comes from the meter's state instead of being fixed, because it can differ between
    // instances: the second one in a later test names its own port in its title.
    addr.sin_port = htons(uint16_t(meter.State().clients.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A bare TCP connection is enough to count as a client, as nothing is sent. The indicator goes
    // to colour 1 while it is open and to colour 5 after the close, and both changes are waited
    // for since they come from the network side.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_TRUE(WaitUntil([&] { return dlg.ClientIndicator()->m_colourIndex == 1; }));
    ::close(fd);
    EXPECT_TRUE(WaitUntil([&] { return dlg.ClientIndicator()->m_colourIndex == 5; }));
}

TEST(MainWindow, SpeakerClicksChooseTheMonitorVolume) {
    ScriptedBoxes boxes;
    Meter meter;
    CTessalyDlg dlg(meter);
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.VolumeText(), "Mute");
    EXPECT_EQ(meter.State().outputs.monitorGain, 0.0f);
    using V = MonitorVolume;
    // The height of the click chooses the volume: down to 8 is Full, 9 to 16 is Dim, and 17 is
    // Mute. The rows test both sides of each border, and the last one goes from Mute straight back
    // to Full. The gains 0, 0.25 and 1 are exact as floats, so they can be compared for equality.
    struct Case {
        int y;
        const char* text;
        MonitorVolume volume;
        float gain;
        SpeakerPicture picture;
    } cases[] = {{8, "Full", V::Full, 1.0f, SpeakerPicture::Full},
                 {9, "Dim", V::Dim, 0.25f, SpeakerPicture::Dim},
                 {16, "Dim", V::Dim, 0.25f, SpeakerPicture::Dim},
                 {17, "Mute", V::Mute, 0.0f, SpeakerPicture::Muted},
                 {0, "Full", V::Full, 1.0f, SpeakerPicture::Full}};
    for (const Case& c : cases) {
        QTest::mouseClick(dlg.SpeakerControl(), Qt::LeftButton, {}, QPoint(5, c.y));
        EXPECT_EQ(dlg.VolumeText(), c.text) << c.y;
        EXPECT_EQ(meter.State().outputs.monitorVolume, c.volume) << c.y;
        EXPECT_EQ(meter.State().outputs.monitorGain, c.gain) << c.y;
        EXPECT_EQ(dlg.ShownSpeaker(), c.picture) << c.y;
    }
}

// Runs `inside` once a modal dialog is up, then closes it with Escape; reports whether
// one came up at all.
void WhileModal(std::function<void(QWidget*)> inside, bool& opened) {
    opened = false;
    // The timer is set before the caller opens the dialog, because a modal dialog blocks the
    // caller and nothing after that call would run until it closes. This function returns before
    // the timer fires, so the action is copied, and the caller's flag must live for at least 300
    // ms more.
    QTimer::singleShot(300, [inside, &opened] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = true;
            inside(modal);
            // Rejecting the dialog ends its event loop and lets the blocked caller go on. The cast
            // is unchecked, so the modal widget must be a QDialog.
            static_cast<QDialog*>(modal)->reject();
        }
    });
}

TEST(MainWindow, OutputSettingsAreRefusedWhileConnectedAndStopTheSenderWhileOpen) {
    ScriptedBoxes boxes;
    TestSource source("settings");
    MeterOptions options;
    options.censusId = 3001;
    // The sender runs from the start (as the settings file or --ident-output start it).
    options.settings.identOutput = 1;
    Meter meter(options);
    CTessalyDlg dlg(meter);
    ASSERT_TRUE(dlg.OnInitDialog());
    Choose(meter, dlg, source.Name());
    ASSERT_EQ(meter.State().capture.connected, true);
    bool opened = false;
    // Set up with an empty action as a trap: if the settings dialog did open, it would be closed
    // and recorded instead of blocking the test.
    WhileModal([](QWidget*) {}, opened);
    boxes.answers = {MessageAnswer::Ok};
    dlg.OpenOutputSettings();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, "You must disconnect the NDI Source first");
    EXPECT_EQ(boxes.asked[0].caption, "Change audio device settings");
    EXPECT_EQ(boxes.asked[0].buttons, MessageButtons::OkCancel);
    EXPECT_EQ(meter.State().capture.running, false); // OK disconnects...
    // The pause is longer than the 300 ms of the timer above, so the timer has fired by the time
    // the flag is read. It also keeps that timer from interfering with the second WhileModal,
    // which uses the same flag.
    WaitUntil([] { return false; }, 400ms);
    EXPECT_FALSE(opened); // ...and opens nothing
    ASSERT_TRUE(WaitUntil([&] { return !meter.State().capture.connected; }));

    // Not connected: the sender stops while the dialog is open and starts again after.
    Number(meter);
    ASSERT_TRUE(meter.State().outputs.alertSenderRunning);
    // Starts as true so that only the action inside the dialog can make it false. If the dialog
    // never opened, the check below would fail.
    bool runningInside = true;
    WhileModal(
        [&](QWidget* modal) {
            EXPECT_EQ(modal->windowTitle(), "Velmora alerts - output device settings");
            runningInside = meter.State().outputs.alertSenderRunning;
        },
        opened);
    // This call returns after the dialog has closed, so the checks below see the state afterwards,
    // with the sender running again. The state while it was open was stored by the action.
    dlg.OpenOutputSettings();
    EXPECT_TRUE(opened);
    EXPECT_FALSE(runningInside);
    EXPECT_TRUE(meter.State().outputs.alertSenderRunning);
    EXPECT_TRUE(meter.State().outputs.identOutputOn);
}

TEST(MainWindow, EachInstanceLoadsAndSavesItsOwnSettingsFile) {
    ScriptedBoxes boxes;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(std::getenv("XDG_CONFIG_HOME")) / "tessaly";
    fs::create_directories(folder);
    SettingsBlock block;
    block.okHigh = 100; // out of range: shown and used until the operator edits it
    block.swap = 1;
    block.deviceCount = 7;
    const std::vector<uint8_t> file = tessaly::meter::testing::SettingsFileBytes(block, u"Second");
    // The stream is a temporary, so it is closed and written out at the end of this statement. The
    // file is therefore complete before the second meter looks for it.
    std::ofstream(folder / "last2.kvx", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

    Meter firstMeter({{}, 4001});
    CTessalyDlg first(firstMeter);
    first.OnInitDialog();
    // The first meter is numbered before the second one is created. That order makes the other one
    // No 2, with last2.kvx as its file, so the prepared settings reach the second meter and the
    // first keeps its defaults.
    Number(firstMeter);
    Meter secondMeter({{}, 4002});
    CTessalyDlg second(secondMeter);
    second.OnInitDialog();
    Number(secondMeter);
    EXPECT_TRUE(boxes.asked.empty());
    EXPECT_EQ(second.windowTitle(),
              QStringLiteral("KORVEX NDI® Velmora Meter No 2   (on port 9768)"));
    EXPECT_EQ(first.ThresholdEdit(ThresholdField::OkHigh)->text(), "12");
    EXPECT_EQ(second.ThresholdEdit(ThresholdField::OkHigh)->text(), "100");
    EXPECT_EQ(secondMeter.State().thresholds.okHighDb, 100u);
    EXPECT_EQ(secondMeter.State().identText, "Second");
    EXPECT_TRUE(secondMeter.State().outputs.swapRelayChannels);
    EXPECT_EQ(secondMeter.State().relay.channelA, 1); // the flag only

    boxes.answers = {MessageAnswer::Ok};
    secondMeter.ConfirmExit();
    std::ifstream saved(folder / "last2.kvx", std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(saved), {}};
    ASSERT_EQ(bytes.size(), 136u);
    // The settings block begins at byte 8 of the file, so byte 28 is byte 20 of the block. The 100
    // is beyond the limit of 24 for typed entries, yet it is saved unchanged because no one edited
    // the field.
    EXPECT_EQ(bytes[28], 100);                                         // OK/High as loaded
    // The loaded count was 7, and saving replaces it with the number of devices found now. The
    // bytes from 72 on must come back exactly as they were read.
    EXPECT_EQ(bytes[50], uint8_t(tessaly::wave::WaveOutGetNumDevs())); // this machine's count
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 72, bytes.end()),
              std::vector<uint8_t>(file.begin() + 72, file.end()));
    EXPECT_FALSE(fs::exists(folder / "last.kvx")); // the first meter has not exited
}

} // namespace

namespace {

// Runs `inside` on the modal dialog that `open` shows; one still open after it is
// cancelled, so that a failed step cannot hang the test.
void InModal(const std::function<void()>& open, const std::function<void(QDialog&)>& inside) {
    bool seen = false;
    // Capturing by reference works here, unlike in WhileModal, because open() has to block until
    // the dialog closes, which keeps the flag and both arguments alive when the timer fires.
    QTimer::singleShot(200, [&] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            seen = true;
            inside(*modal);
            if (modal->isVisible()) modal->reject();
        }
    });
    open();
    EXPECT_TRUE(seen);
}

void ClickButton(QDialog& dialog, const QString& text) {
    // text() returns a copy, so removing the '&' of the keyboard shortcut leaves the button itself
    // unchanged: "&OK" matches "OK". The first match is clicked and ends the search.
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text().remove('&') == text) return b->click();
    ADD_FAILURE() << "no button " << text.toStdString();
}

} // namespace

TEST(MainWindow, AlarmRulesFromTheMenuJudgeEachChannelAndShowItsLevels) {
    ScriptedBoxes boxes;
    TestSource source("rules"); // channel 1 at -2.0 dBu, channel 2 silent
    Meter meter({{}, 3101});
    CTessalyDlg dlg(meter);
    ASSERT_TRUE(dlg.OnInitDialog());
    Choose(meter, dlg, source.Name());
    ASSERT_TRUE(WaitUntil([&] { return dlg.ReadoutText() == "-2.0 dBu"; }));
    // The levels of the single channels stay blank until the rules judge each channel, although a
    // signal is already being read.
    EXPECT_EQ(dlg.ChannelReadoutText(), "");

    QAction* entry = nullptr;
    for (QAction* a : dlg.findChildren<QAction*>())
        if (a->text() == "Alarm rules") entry = a;
    ASSERT_NE(entry, nullptr);
    InModal([&] { entry->trigger(); },
            [](QDialog& rules) {
                EXPECT_EQ(rules.windowTitle(), "Alarm rules");
                auto* mode = rules.findChild<QComboBox*>();
                // A failed assertion returns from this lambda and not from the test. InModal then
                // rejects the dialog that is still open, so the test goes on to fail instead of
                // hanging.
                ASSERT_NE(mode, nullptr);
                mode->setCurrentText("each");
                ClickButton(rules, "OK");
            });
    EXPECT_EQ(meter.State().rules.mode, ChannelMode::Each);
    EXPECT_TRUE(boxes.asked.empty());

    // The dead right leg: its level under the read-out, and the silence alarm (timeout
    // 1 s) although the loud left one would read OK.
    ASSERT_TRUE(WaitUntil([&] { return dlg.ChannelReadoutText() == "L -2.0  R -INF"; }));
    EXPECT_EQ(dlg.ReadoutText(), "-2.0 dBu");
    // The alarm has a bright and a dark code, and either may be current at the moment of a look,
    // so both count as missing audio.
    auto missing = [&] {
        const auto state = meter.State().alarm.code;
        return state == tessaly::AlertState::MissingAudioBright ||
               state == tessaly::AlertState::MissingAudioDark;
    };
    EXPECT_TRUE(WaitUntil(missing, 10s)) << int(meter.State().alarm.code);
    // Channels are counted from 1 here, so 2 is the silent right one.
    EXPECT_EQ(meter.State().alarm.channel, 2);

    // Cancel changes nothing; Defaults and OK give the original behaviour back.
    InModal([&] { dlg.OpenAlarmRules(); }, [](QDialog& rules) { rules.reject(); });
    EXPECT_EQ(meter.State().rules.mode, ChannelMode::Each);
    InModal([&] { dlg.OpenAlarmRules(); },
            [](QDialog& rules) {
                ClickButton(rules, "Defaults");
                ClickButton(rules, "OK");
            });
    // Defaults alone changes the dialog, and the OK after it applies the change. Comparing with a
    // default-built AlertRules covers the whole set of rules and not just the mode.
    EXPECT_EQ(meter.State().rules, AlertRules{});
    EXPECT_TRUE(WaitUntil([&] { return dlg.ChannelReadoutText().isEmpty(); }));
    dlg.DisconnectButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return !meter.State().capture.connected; }));
}

namespace {

TEST(MainWindow, LoudnessLineUnderTheBottomRowAndResetLoudnessFromTheMenu) {
    ScriptedBoxes boxes;
    TestSource source("loudness"); // one 0.5 sample in every frame of channel 1
    Meter meter({{}, 3102});
    CTessalyDlg dlg(meter);
    ASSERT_TRUE(dlg.OnInitDialog());
    // A long dash stands for a value that has not been measured. The loudness range is the
    // exception and starts at 0.0.
    EXPECT_EQ(dlg.LoudnessText(), "M \u2014  S \u2014  I \u2014 LUFS  LRA 0.0 LU  TP \u2014 dBTP");
    QLabel* line = nullptr;
    // The label is found by the text it shows, so this search has to come before a source is
    // chosen and the text begins to change.
    for (QLabel* l : dlg.findChildren<QLabel*>())
        if (l->text() == dlg.LoudnessText()) line = l;
    ASSERT_NE(line, nullptr);
    // Below every other control: the window grew, nothing moved.
    for (QWidget* w : dlg.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w != line && !w->isWindow()) {
            // Only direct children share the window's coordinates with the line, and children that
            // are windows of their own are left out because their positions are on the screen.
            EXPECT_LE(w->geometry().bottom(), line->geometry().top())
                << w->metaObject()->className();
        }
    EXPECT_LE(line->geometry().bottom(), dlg.height());

    Choose(meter, dlg, source.Name());
    // Measured for a while (ten blocks and more): the integrated value is there too.
    EXPECT_TRUE(WaitUntil(
        [&] {
            // The peak of 0.5 gives 20 x log10(0.5) = -6.02, shown as -6.0 with a true minus sign
            // (U+2212) and not a hyphen. A search for "-6.0" would not match.
            const QString text = dlg.LoudnessText();
            return text.endsWith("TP \u22126.0 dBTP") && !text.contains("I \u2014");
        },
        10s))
        << dlg.LoudnessText().toStdString();

    // Read before the reset is triggered, so that the wait below can tell one reset from none or
    // from several: the count must rise by exactly 1.
    const uint64_t generation = meter.State().loudness.generation;
    QAction* reset = nullptr;
    for (QAction* a : dlg.findChildren<QAction*>())
        if (a->text() == "Reset loudness") reset = a;
    ASSERT_NE(reset, nullptr);
    reset->trigger();
    EXPECT_TRUE(WaitUntil([&] { return meter.State().loudness.generation == generation + 1; }));
    dlg.DisconnectButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return !meter.State().capture.connected; }));
    EXPECT_TRUE(WaitUntil([&] { return dlg.LoudnessText().startsWith("M \u2014"); }))
        << "no source, no reading";
}

TEST(MainWindow, EventHistoryPlotsTheSourcesLoudnessWhileOpen) {
    ScriptedBoxes boxes;
    TestSource source("loudness plot");
    Meter meter({{}, 3103});
    CTessalyDlg dlg(meter);
    ASSERT_TRUE(dlg.OnInitDialog());
    QAction* open = nullptr;
    for (QAction* a : dlg.findChildren<QAction*>())
        if (a->text() == "Event history") open = a;
    ASSERT_NE(open, nullptr);
    open->trigger();
    auto* history = dlg.findChild<EventHistoryDlg*>();
    ASSERT_NE(history, nullptr);
    // The wait further down sees new points through this reference, so Series() has to give the
    // plot's own container and not a copy.
    const auto& plotted = history->LoudnessPlot()->Series();
    // Points may exist before a source is chosen, but both of their values must then be NaN, which
    // marks a time without a reading. An empty series passes as well.
    for (const loudness::HistoryPoint& p : plotted)
        EXPECT_TRUE(std::isnan(p.shortTerm) && std::isnan(p.rolling)) << "no source: nothing";

    Choose(meter, dlg, source.Name());
    // Measured for a while (ten blocks and more): the open window follows without being
    // asked.
    EXPECT_TRUE(
        WaitUntil([&] { return !plotted.empty() && std::isfinite(plotted.back().shortTerm); }, 8s));
    // Left open: the table goes with the window, before the meter.
    dlg.DisconnectButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return !meter.State().capture.connected; }));
}

} // namespace
