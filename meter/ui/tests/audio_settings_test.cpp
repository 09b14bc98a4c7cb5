// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/audio_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "draw/meter_pictures.h"
#include "meter/outputs/relay_board.h"
#include "meter/outputs/sound_outputs.h"
#include "meter/ui/dialog_units.h"
#include "meter/ui/message_box.h"
#include "platform/wave/tests/alsa_sandbox.h"
#include "platform/wave/wave_out.h"

namespace tessaly::meter {
namespace {

using Lines = std::vector<std::string>;

// The simulated relay board for one test: its switch log, read a piece at a time.
class SimulatedRelay {
public:
    // The process number in the file name keeps test programs running side by side from sharing a
    // log. A log left by an earlier run is removed so that Take starts from nothing. The
    // environment variable has to be set before a board is looked for.
    SimulatedRelay()
        : path_(::testing::TempDir() + "tessaly-dialog-relay-" + std::to_string(::getpid()) +
                ".log") {
        std::filesystem::remove(path_);
        ::setenv("TESSALY_RELAY_SIM", path_.c_str(), 1);
    }
    // Unsetting the variable keeps later tests in this process from finding the simulated board.
    ~SimulatedRelay() {
        ::unsetenv("TESSALY_RELAY_SIM");
        std::filesystem::remove(path_);
    }
    // The lines written since the last call.
    Lines Take() {
        // The whole log is read again on each call and the part already returned is skipped. With
        // two lines taken and five in the file, the last three come back. A log that does not
        // exist yet reads as empty.
        std::ifstream in(path_);
        Lines all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        // The limit keeps the start inside the vector when the file holds fewer lines than were
        // taken before; an iterator beyond the end would be undefined behaviour.
        Lines fresh(all.begin() + std::ptrdiff_t(std::min(taken_, all.size())), all.end());
        taken_ = all.size();
        return fresh;
    }

private:
    std::string path_;
    // Number of log lines already handed out, and so the index of the first new one.
    size_t taken_ = 0;
};

// Records the message boxes instead of showing them.
class RecordedBoxes {
public:
    RecordedBoxes() {
        SetMessageHandler([this](const QString& text, const QString&, MessageButtons) {
            texts.push_back(text);
            return MessageAnswer::Ok;
        });
    }
    // The handler captures this object, so it has to go before the vector does.
    ~RecordedBoxes() { SetMessageHandler({}); }
    std::vector<QString> texts;
};

// The main window's side of the dialog: the sound outputs with their record, the ident
// and the relay board. Failure texts of the outputs go through the message boxes, as
// in the meter.
struct MeterSide {
    // The members are complete when this body runs. The device count is recorded because the
    // dialog compares it with the current one before it trusts the stored device codes. The board
    // is looked for on request only, and a SimulatedRelay must exist by then for it to be found.
    explicit MeterSide(bool findBoard = false) {
        outputs.m_settings.m_waveDeviceCount = uint8_t(wave::WaveOutGetNumDevs());
        if (findBoard) relay.FindRelay();
    }
    // Declared before the outputs and therefore destroyed after them, so a failure text raised
    // until then still reaches the recorder and not a real box.
    RecordedBoxes boxes;
    SoundOutputs outputs{
        [](const std::string& text) { ShowMessage(nullptr, QString::fromStdString(text)); }};
    // A second name for the record inside the outputs, not a copy, so a test sees at once what the
    // dialog writes.
    OutputSettings& settings = outputs.m_settings;
    // This text has 30 characters, 3 more than the ident edit lets an operator type. Several tests
    // below depend on that.
    QString ident = QStringLiteral("KORVEX NDI® Velmora Meter No 1");
    RelayBoard relay;
};

// Sends one half of a key stroke, with the auto-repeat flag under the test's control, which
// QTest::keyClick does not offer. Only Key_A carries text, so it is the one key that could also
// type something. sendEvent delivers before it returns, so the event can live on the stack.
void Key(QWindow* window, QEvent::Type type, Qt::Key key, bool autoRepeat = false) {
    const QString text = key == Qt::Key_A ? QStringLiteral("a") : QString();
    QKeyEvent event(type, key, Qt::NoModifier, text, autoRepeat);
    QCoreApplication::sendEvent(window, &event);
}

QStringList Entries(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->itemText(i);
    return entries;
}

// Checks the dialog's own answer and the pixels on screen, so the two cannot drift apart. The
// expected picture is drawn at the size of the shown one, because a different size would make the
// images unequal.
bool ShowsPicture(const AudioSettings& dialog, bool found) {
    const QPixmap shown = dialog.RelayPicture()->pixmap();
    return dialog.RelayPictureShowsFound() == found &&
           shown.toImage() == RelayStatusPixmap(found, shown.size()).toImage();
}

// A dialog opened with the simulated board found, the focus in the ident edit.
class RelayKeysTest : public ::testing::Test {
protected:
    // The dialog is shown first because a widget has no window handle before its native window
    // exists. The cursor goes to the end of the ident without selecting it, so that a key would
    // add to the text and not replace it.
    RelayKeysTest() {
        dialog.show();
        dialog.IdentEdit()->setFocus();
        dialog.IdentEdit()->end(false);
        window = dialog.windowHandle();
    }

    SimulatedRelay board; // first: the board is looked for on FindRelay
    // Looks for the board during construction, so it has to follow the simulated board.
    MeterSide side{true};
    // Works on the outputs, ident and relay of the side above, so it is declared after them and
    // destroyed before them.
    AudioSettings dialog{side.outputs, side.ident, side.relay};
    QWindow* window = nullptr;
};

TEST_F(RelayKeysTest, KeysSwitchTheirChannelsAndStillReachTheControls) {
    ASSERT_EQ(side.settings.m_relayFound, 1);
    EXPECT_TRUE(ShowsPicture(dialog, true));

    // Through the platform's key path, as the operator's keys come.
    for (const Qt::Key key : {Qt::Key_1, Qt::Key_2, Qt::Key_B, Qt::Key_X})
        QTest::keyClick(window, key);
    // Keys 1 and 2 drive the channels of those numbers and B drives channel 2. X leaves no line:
    // four keys were clicked, but there are only three on and off pairs.
    EXPECT_EQ(board.Take(), (Lines{"1 on", "1 off", "2 on", "2 off", "2 on", "2 off"}));

    // Typing "a" pulses channel A and types the letter; a held key repeats the switch-on
    // and only its real release switches off.
    Key(window, QEvent::KeyPress, Qt::Key_A);
    Key(window, QEvent::KeyRelease, Qt::Key_A, true);
    Key(window, QEvent::KeyPress, Qt::Key_A, true);
    Key(window, QEvent::KeyRelease, Qt::Key_A);
    EXPECT_EQ(board.Take(), (Lines{"1 on", "1 on", "1 off"}));
    EXPECT_EQ(side.ident, QStringLiteral("KORVEX NDI® Velmora Meter No 1"))
        << "the edit is full: the keys type nothing more";

    // With room in the edit, the same keys must do both things: switch their channel and type
    // their character.
    side.ident.clear();
    dialog.IdentEdit()->clear();
    QTest::keyClick(window, Qt::Key_A);
    QTest::keyClick(window, Qt::Key_1);
    EXPECT_EQ(dialog.IdentEdit()->text(), "a1");
    EXPECT_EQ(side.ident, "a1");
    EXPECT_EQ(board.Take(), (Lines{"1 on", "1 off", "1 on", "1 off"}));
}

TEST_F(RelayKeysTest, SwapExchangesChannelsAAndB) {
    // The click changes the record at once, before OK, so the keys below already use the exchanged
    // channels.
    dialog.SwapBox()->click();
    EXPECT_EQ(side.settings.m_swapRelayChannels, 1);
    EXPECT_EQ(side.settings.m_relayChannelA, 2);
    EXPECT_EQ(side.settings.m_relayChannelB, 1);

    // Holding "A" drives channel 2 until the key is let go.
    Key(window, QEvent::KeyPress, Qt::Key_A);
    Key(window, QEvent::KeyRelease, Qt::Key_A, true);
    Key(window, QEvent::KeyPress, Qt::Key_A, true);
    // The repeated release in between leaves no "2 off"; that line comes with the real release
    // further down.
    EXPECT_EQ(board.Take(), (Lines{"2 on", "2 on"}));
    Key(window, QEvent::KeyRelease, Qt::Key_A);
    QTest::keyClick(window, Qt::Key_B);
    EXPECT_EQ(board.Take(), (Lines{"2 off", "1 on", "1 off"}));

    dialog.SwapBox()->click();
    EXPECT_EQ(side.settings.m_swapRelayChannels, 0);
    EXPECT_EQ(side.settings.m_relayChannelA, 1);
    EXPECT_EQ(side.settings.m_relayChannelB, 2);
    QTest::keyClick(window, Qt::Key_A);
    EXPECT_EQ(board.Take(), (Lines{"1 on", "1 off"}));
}

TEST_F(RelayKeysTest, KeysDoNothingWhileNoBoardIsFound) {
    ::setenv("TESSALY_RELAY_SIM", "", 1); // no board to find any more
    // Looking again replaces the earlier good answer, so a board that has gone is noticed here and
    // the keys stop switching.
    dialog.FindRelayButton()->click();
    EXPECT_EQ(side.settings.m_relayFound, 0);
    EXPECT_TRUE(ShowsPicture(dialog, false));
    for (const Qt::Key key : {Qt::Key_1, Qt::Key_2, Qt::Key_A, Qt::Key_B})
        QTest::keyClick(window, key);
    // OK normally switches both channels off. Without a board that step must leave no line either.
    dialog.OkButton()->click();
    EXPECT_EQ(board.Take(), Lines{});
}

TEST(AudioSettingsClose, OkSwitchesBothChannelsOffEscapeDoesNot) {
    struct Case {
        const char* name;
        bool boardFound;
        Qt::Key key; // Qt::Key_unknown: click OK
        int result;
        Lines switched;
    };
    // Enter is sent while the ident edit has the focus and must still act as OK. Escape switches
    // nothing, so channel 1, turned on before the dialog opened, stays on.
    const Case cases[] = {
        {"OK", true, Qt::Key_unknown, QDialog::Accepted, {"1 off", "2 off"}},
        {"Enter in the edit", true, Qt::Key_Return, QDialog::Accepted, {"1 off", "2 off"}},
        {"Escape", true, Qt::Key_Escape, QDialog::Rejected, {}},
        {"OK without a board", false, Qt::Key_unknown, QDialog::Accepted, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedRelay board;
        // In the last case the simulated board is there but is not looked for, so the relay stays
        // closed.
        MeterSide side(c.boardFound);
        side.relay.SwitchChannel(1, true); // the main window's state had A on
        // Drops the line written by the switch above, so the comparison at the end sees just what
        // the dialog did.
        board.Take();
        AudioSettings dialog(side.outputs, side.ident, side.relay);
        dialog.show();
        dialog.IdentEdit()->setFocus();
        if (c.key == Qt::Key_unknown)
            dialog.OkButton()->click();
        else
            QTest::keyClick(dialog.windowHandle(), c.key);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_EQ(board.Take(), c.switched);
    }
}

TEST(AudioSettingsRelay, PictureFollowsTheBoardsAnswer) {
    SimulatedRelay board;
    {
        // Not looked for yet: the cross, and the record learns that no board is there.
        MeterSide side;
        // A wrong value on purpose: the dialog must ask the board when it is built and correct the
        // record to 0, not believe it.
        side.settings.m_relayFound = 1;
        AudioSettings dialog(side.outputs, side.ident, side.relay);
        EXPECT_EQ(side.settings.m_relayFound, 0);
        EXPECT_TRUE(ShowsPicture(dialog, false));
        dialog.FindRelayButton()->click();
        EXPECT_EQ(side.settings.m_relayFound, 1);
        EXPECT_TRUE(ShowsPicture(dialog, true));
    }
    {
        // Here the board was found before the dialog is built, so the tick has to show without a
        // click on Find Relay.
        MeterSide side(true);
        AudioSettings dialog(side.outputs, side.ident, side.relay);
        EXPECT_EQ(side.settings.m_relayFound, 1);
        EXPECT_TRUE(ShowsPicture(dialog, true));
    }
}

// A board that was open but no longer answers its status query.
class SilentBoardApi final : public RelayApi {
public:
    // Finding and opening succeed, with handle 7 for a board of two channels, and the switching
    // calls report success. The status query alone fails.
    int Init() override { return 0; }
    void Exit() override {}
    UsbRelayDeviceInfo* Enumerate() override { return &info_; }
    // Nothing to free: the description handed out by Enumerate is a member of this class.
    void FreeEnumerate(UsbRelayDeviceInfo*) override {}
    int Open(UsbRelayDeviceInfo*) override { return 7; }
    void Close(int) override {}
    int OpenChannel(int, int) override { return 0; }
    int CloseChannel(int, int) override { return 0; }
    int GetStatus(int, unsigned*) override { return -1; }

private:
    UsbRelayDeviceInfo info_{"SIL01", "silent", 2, nullptr};
};

TEST(AudioSettingsRelay, BoardThatStoppedAnsweringCountsAsNotOpen) {
    SilentBoardApi api;
    RelayBoard relay(api);
    // The search still succeeds, which shows that it does not notice the silence. Building the
    // dialog below is what brings it to light.
    ASSERT_EQ(relay.FindRelay(), 1);
    MeterSide side;
    side.settings.m_relayFound = 1;
    // Uses the silent relay and not the one in side, which has no part in this test.
    AudioSettings dialog(side.outputs, side.ident, relay);
    EXPECT_EQ(side.settings.m_relayFound, 0);
    EXPECT_FALSE(relay.IsOpen());
    EXPECT_TRUE(ShowsPicture(dialog, false));
}

TEST(AudioSettingsRelay, PicturesAreARedCrossAndAGreenTick) {
    const QImage cross = RelayStatusPixmap(false, QSize(24, 24)).toImage();
    const QImage tick = RelayStatusPixmap(true, QSize(24, 24)).toImage();
    // The point (12, 3) lies at the middle of the top edge, inside the disc but clear of the cross
    // and the tick, so it shows the rim colour. The limits leave room for shading and smoothing.
    const QColor crossRim = cross.pixelColor(12, 3), tickRim = tick.pixelColor(12, 3);
    EXPECT_GT(crossRim.red(), 150);
    EXPECT_LT(crossRim.green(), 80);
    EXPECT_GT(tickRim.green(), 120);
    EXPECT_LT(tickRim.red(), 80);
    EXPECT_EQ(cross.pixelColor(12, 12), QColor(Qt::white)); // where the strokes cross
    EXPECT_EQ(cross.pixelColor(0, 0).alpha(), 0);           // round, not square
}

TEST(AudioSettingsDialog, TitleLayoutAndStartingValues) {
    MeterSide side;
    // The two alert boxes start with opposite values, so a dialog that mixed them up would fail.
    side.settings.m_alertsOnMain = 0;
    side.settings.m_alertsOnAux = 1;
    side.settings.m_identOutputOn = 1;
    side.settings.m_swapRelayChannels = 1;
    AudioSettings dialog(side.outputs, side.ident, side.relay);

    EXPECT_EQ(dialog.windowTitle(), "Velmora alerts - output device settings");
    // The size is given in dialog units, which depend on the font, so the expected pixels are
    // computed from the dialog's own font.
    const DialogUnits units(dialog.font());
    EXPECT_EQ(dialog.size(), QSize(units.X(309), units.Y(66)));
    const struct {
        // The base class lets one table cover all four boxes. The Aux box is disabled and still
        // has to show its value from the record.
        QAbstractButton* box;
        const char* text;
        bool enabled, checked;
    } boxes[] = {
        {dialog.AlertsOnMainBox(), "Alerts on Main device", true, false},
        {dialog.AlertsOnAuxBox(), "Alerts on Aux output", false, true},
        {dialog.IdentOutputBox(), "NDI output - text ident", true, true},
        {dialog.SwapBox(), "Swap ChA / ChB", true, true},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(b.box->text(), b.text);
        EXPECT_EQ(b.box->isEnabled(), b.enabled);
        EXPECT_EQ(b.box->isChecked(), b.checked);
    }
    EXPECT_EQ(dialog.FindRelayButton()->text(), "Find Relay");
    EXPECT_EQ(dialog.OkButton()->text(), "OK");
    EXPECT_TRUE(dialog.OkButton()->isDefault());
    // Rows: the Main list and the relay picture on the first, the Aux list and the swap
    // box on the second, the edit and OK on the third.
    EXPECT_LT(dialog.MainList()->y(), dialog.AuxList()->y());
    // Just the order of the rows is compared, since exact positions change with the font.
    EXPECT_LT(dialog.AuxList()->y(), dialog.IdentEdit()->y());
    EXPECT_LT(dialog.RelayPicture()->y(), dialog.SwapBox()->y());
    EXPECT_LT(dialog.SwapBox()->y(), dialog.OkButton()->y());
    EXPECT_TRUE(dialog.rect().contains(dialog.RelayPicture()->geometry()));
}

TEST(AudioSettingsDialog, CheckBoxesCopyTheirTickAtOnce) {
    MeterSide side;
    side.settings.m_identOutputOn = 0;
    AudioSettings dialog(side.outputs, side.ident, side.relay);
    // The box starts ticked, so the first click turns the alerts off. Clicks on the two boxes
    // alternate to show that neither changes the other's value.
    dialog.AlertsOnMainBox()->click();
    EXPECT_EQ(side.settings.m_alertsOnMain.load(), 0);
    dialog.IdentOutputBox()->click();
    EXPECT_EQ(side.settings.m_identOutputOn, 1);
    dialog.AlertsOnMainBox()->click();
    dialog.IdentOutputBox()->click();
    EXPECT_EQ(side.settings.m_alertsOnMain.load(), 1);
    EXPECT_EQ(side.settings.m_identOutputOn, 0);
    EXPECT_EQ(side.settings.m_alertsOnAux.load(), 1) << "the Aux box cannot be clicked";
}

TEST(AudioSettingsIdent, EditStopsTypingAt27CharactersAndCopiesEveryChange) {
    MeterSide side;
    AudioSettings dialog(side.outputs, side.ident, side.relay);
    QLineEdit* edit = dialog.IdentEdit();
    const QString numbered = QStringLiteral("KORVEX NDI® Velmora Meter No 1");

    // The program's own longer text is shown whole and left alone.
    EXPECT_EQ(edit->text(), numbered);
    EXPECT_EQ(side.ident, numbered);

    edit->setFocus();
    edit->end(false);
    // The program's text is already past the limit of 27, so another character is refused, but the
    // text is not cut down to the limit.
    QTest::keyClick(edit, Qt::Key_X);
    EXPECT_EQ(edit->text(), numbered) << "no typing beyond the limit";
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(side.ident, numbered.left(29)) << "shortening works";

    edit->selectAll();
    QTest::keyClicks(edit, "Studio ");
    EXPECT_EQ(side.ident, "Studio ");
    // "Studio " takes 7 of the 27 characters, so 20 of the pasted ones fit: the digits stay and
    // XYZ is dropped.
    edit->insert(QStringLiteral("12345678901234567890XYZ")); // a paste is cut to fit
    EXPECT_EQ(side.ident, "Studio 12345678901234567890");
    EXPECT_EQ(side.ident.size(), AudioSettings::kIdentMaxChars);
    QTest::keyClick(edit, Qt::Key_Home);
    // Typing at the start of a full edit is refused as well; it must not push the last character
    // out.
    QTest::keyClick(edit, Qt::Key_Q);
    EXPECT_EQ(side.ident, "Studio 12345678901234567890");

    // A replacement may take what the removed part leaves free.
    edit->setSelection(0, 6);
    edit->insert(QStringLiteral("Gallery"));
    EXPECT_EQ(side.ident, "Galler 12345678901234567890");
    edit->setSelection(0, 6);
    edit->insert(QStringLiteral("OB"));
    EXPECT_EQ(side.ident, "OB 12345678901234567890");
    edit->clear();
    EXPECT_EQ(side.ident, "");
}

// Four playback devices of our own: three that record what they get, and one on a sound
// card that does not exist, so it cannot be opened. (A file device whose folder does not
// exist would not do: it opens, and fails only when it writes.)
constexpr const char* kDevices = R"(
pcm.tessdlga { type file slave { pcm { type null } } file "@DIR@/a.raw" format raw
               hint { show on description "Tess device A" } }
pcm.tessdlgb { type file slave { pcm { type null } } file "@DIR@/b.raw" format raw
               hint { show on description "Tess device B" } }
pcm.tessdlgc { type file slave { pcm { type null } } file "@DIR@/c.raw" format raw
               hint { show on description "Tess device C" } }
pcm.tessdlgbroken { type hw card 99 hint { show on description "Tess broken" } }
)";

// The device number of a name of ours.
int DeviceNumber(const std::string& name) {
    // Compares the descriptions from the device hints and returns the first match, or -1. Callers
    // assert that the number is not negative before they compute a code from it.
    for (int n = 0; n < wave::WaveOutGetNumDevs(); ++n)
        if (wave::WaveOutDeviceName(n) == name) return n;
    return -1;
}

TEST(AudioSettingsDevices, ListsHoldTheDevicesAndAChoiceOpensIt) {
    // The sandbox has to come before the MeterSide, whose constructor counts the devices.
    wave::testing::AlsaSandbox sandbox(kDevices, "1");
    MeterSide side;
    const int count = wave::WaveOutGetNumDevs();
    const int a = DeviceNumber("Tess device A");
    ASSERT_GE(a, 0);
    // Makes sure that A, B and C have consecutive numbers, since the codes and the arithmetic
    // below are built on that.
    ASSERT_EQ(DeviceNumber("Tess device C"), a + 2);
    // A device's code is its number plus kFirstDeviceCode, so this one stands for device B. It is
    // stored before the dialog is built because the lists take their selection from the record
    // then.
    side.settings.m_auxDevice = uint8_t(kFirstDeviceCode + a + 1);
    AudioSettings dialog(side.outputs, side.ident, side.relay);

    // Two fixed entries come before the devices, so device n stands at index n + 2 in both lists.
    QStringList expected{"None", "Default Playback device"};
    for (int n = 0; n < count; ++n)
        expected << QString::fromStdString(wave::WaveOutDeviceName(n));
    EXPECT_EQ(Entries(dialog.MainList()), expected);
    EXPECT_EQ(Entries(dialog.AuxList()), expected);
    // Same devices as when the codes were made: the lists show the codes.
    EXPECT_EQ(dialog.MainList()->currentText(), "Default Playback device");
    EXPECT_EQ(dialog.AuxList()->currentText(), "Tess device B");
    EXPECT_FALSE(side.outputs.Queue(Output::Aux).IsOpen()) << "showing a code opens nothing";

    // The third name of ours is device a + 2 (device 2 when the system defines none).
    dialog.MainList()->setCurrentIndex(dialog.MainList()->findText("Tess device C"));
    EXPECT_EQ(side.settings.m_mainDevice.load(), kFirstDeviceCode + a + 2);
    EXPECT_TRUE(side.outputs.Queue(Output::Main).IsOpen());
    // The file shows which device was really opened: c.raw belongs to device C, while a.raw would
    // mean that the wrong one was taken.
    EXPECT_TRUE(std::filesystem::exists(sandbox.Dir() + "/c.raw"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.Dir() + "/a.raw"));

    // Index 0 stores the code for no device. Index 1 stores the default device's code and opens
    // it, as a named device would be opened.
    dialog.AuxList()->setCurrentIndex(0);
    EXPECT_EQ(side.settings.m_auxDevice.load(), kDeviceNone);
    dialog.AuxList()->setCurrentIndex(1);
    EXPECT_EQ(side.settings.m_auxDevice.load(), kDeviceDefault);
    EXPECT_TRUE(side.outputs.Queue(Output::Aux).IsOpen());
    EXPECT_TRUE(side.boxes.texts.empty());
}

TEST(AudioSettingsDevices, DeviceThatFailsToOpenShowsItsMessageAndGoesBackToNone) {
    wave::testing::AlsaSandbox sandbox(kDevices, "1");
    const int broken = DeviceNumber("Tess broken");
    ASSERT_GE(broken, 0);
    {
        // Tries the device directly first. If it opened after all, the cases below would fail for
        // a reason that has nothing to do with the dialog.
        wave::WaveOutHandle device;
        ASSERT_NE(wave::WaveOutOpen(&device, broken, OutputFormat(), nullptr, nullptr),
                  wave::kWaveOk)
            << "the broken device must really fail to open";
    }
    const struct {
        Output output;
        const char* message;
    } cases[] = {
        {Output::Main, "Unable to open Main audio output device"},
        {Output::Aux, "Unable to open Aux output device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A new side for each case starts with an empty message record, so the comparison below
        // proves exactly one message.
        MeterSide side;
        AudioSettings dialog(side.outputs, side.ident, side.relay);
        QComboBox* list = c.output == Output::Main ? dialog.MainList() : dialog.AuxList();
        // Choosing the entry tries to open the device. When that fails, the text comes through the
        // outputs' callback and both the list and the stored code return to "None". That return
        // must not raise a second message.
        list->setCurrentIndex(list->findText("Tess broken"));
        EXPECT_EQ(side.boxes.texts, std::vector<QString>{c.message});
        EXPECT_EQ(list->currentIndex(), 0);
        EXPECT_EQ(list->currentText(), "None");
        EXPECT_EQ(side.outputs.Code(c.output).load(), kDeviceNone);
        EXPECT_FALSE(side.outputs.Queue(c.output).IsOpen());
    }
}

TEST(AudioSettingsDevices, ChangedDeviceCountOpensWithoutASelection) {
    wave::testing::AlsaSandbox sandbox(kDevices, "1");
    MeterSide side;
    const int count = wave::WaveOutGetNumDevs();
    // A count that differs from the real one makes the stored codes doubtful: they are built on
    // device numbers, which may now belong to other devices.
    side.settings.m_waveDeviceCount = uint8_t(count - 1); // a device was added since
    side.settings.m_mainDevice = uint8_t(kFirstDeviceCode + 1);
    side.settings.m_auxDevice = kDeviceDefault;
    AudioSettings dialog(side.outputs, side.ident, side.relay);
    // In Qt, index -1 means that no entry is selected. The entries themselves are complete: two
    // fixed ones and one for each device.
    EXPECT_EQ(dialog.MainList()->currentIndex(), -1);
    EXPECT_EQ(dialog.AuxList()->currentIndex(), -1);
    EXPECT_EQ(dialog.MainList()->count(), count + 2);
    EXPECT_EQ(side.settings.m_mainDevice.load(), kFirstDeviceCode + 1) << "codes stay until chosen";
    EXPECT_EQ(side.settings.m_auxDevice.load(), kDeviceDefault);
    // Opening the dialog brings the recorded count up to date even though the codes are left
    // alone.
    EXPECT_EQ(side.settings.m_waveDeviceCount, count);
}

} // namespace
} // namespace tessaly::meter
