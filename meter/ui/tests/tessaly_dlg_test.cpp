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
#include "tests/support/qt_wait.h"

using namespace tessaly::meter;
using namespace std::chrono_literals;

namespace {

struct Asked {
    QString text, caption;
    MessageButtons buttons;
};

// Answers every box from a script and records what was asked.
class ScriptedBoxes {
public:
    ScriptedBoxes() {
        SetMessageHandler([this](const QString& t, const QString& c, MessageButtons b) {
            asked.push_back({t, c, b});
            MessageAnswer a = answers.empty() ? MessageAnswer::Cancel : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            return a;
        });
    }
    ~ScriptedBoxes() { SetMessageHandler({}); }
    std::vector<Asked> asked;
    std::vector<MessageAnswer> answers;
};

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
    return tessaly::test::WaitUntilPumping(cond, limit);
}

// A source sending pictures and sound from its own thread.
class TestSource {
public:
    explicit TestSource(const char* name) {
        NdiSendSettings s;
        s.name = name;
        s.clock_audio = false;
        sender_ = NDIlib_send_create(&s);
        thread_ = std::thread([this] {
            std::vector<uint8_t> pixels(32 * 18 * 2, 0x80);
            std::vector<float> samples(2 * 1920, 0.0f);
            samples[100] = 0.5f; // a -2.0 dBu peak in every frame
            while (!stop_) {
                NdiVideoFrame v;
                v.width = 32;
                v.height = 18;
                v.line_stride = 64;
                v.frame_rate_n = 30000;
                v.frame_rate_d = 1001;
                v.data = pixels.data();
                NDIlib_send_send_video_v2(sender_, &v);
                NdiAudioFrame a;
                a.samples = 1920;
                a.channel_stride = 1920 * 4;
                a.data = samples.data();
                NDIlib_send_send_audio_v2(sender_, &a);
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~TestSource() {
        stop_ = true;
        thread_.join();
        NDIlib_send_destroy(sender_);
    }
    std::string Name() { return NDIlib_send_get_source_name(sender_)->name; }

private:
    NdiSender* sender_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Polls the list until it shows the source, then picks it as the operator would.
void Choose(CTessalyDlg& dlg, const std::string& name) {
    int index = -1;
    ASSERT_TRUE(WaitUntil([&] {
        dlg.SourceCombo().PollNow();
        index = dlg.SourceCombo().findText(QString::fromStdString(name));
        return index > 0;
    }));
    dlg.SourceCombo().setCurrentIndex(index);
    emit dlg.SourceCombo().activated(index);
    // The probe runs on the capture thread: wait until it has found the frames.
    ASSERT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_receiving == 1; }, 10s));
}

TEST(MainWindow, StartsWithItsDefaults) {
    ScriptedBoxes boxes;
    CTessalyDlg dlg;
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("KORVEX NDI® Velmora Meter"));
    EXPECT_EQ(dlg.SourceStatusText(), "NDI Source");
    EXPECT_EQ(dlg.AudioStatusText(), "No audio signal");
    EXPECT_EQ(dlg.VideoStatusText(), "No video signal");
    EXPECT_EQ(dlg.ReferenceCaption(), "EBU o/p");
    EXPECT_EQ(dlg.ThresholdEdit(0)->text(), "12");
    EXPECT_EQ(dlg.ThresholdEdit(1)->text(), "15");
    EXPECT_EQ(dlg.ThresholdEdit(2)->text(), "36");
    EXPECT_EQ(dlg.ThresholdEdit(3)->text(), "1");
    EXPECT_EQ(dlg.Meter().VersionText().count('.'), 3);
    EXPECT_EQ(dlg.SourceCombo().currentText(), "No NDI sources detected");
    // Below it, what our own runtime cannot see: shown, never chosen.
    ASSERT_EQ(dlg.SourceCombo().count(), 2);
    const QString hint = dlg.SourceCombo().itemText(1);
    EXPECT_TRUE(hint.startsWith("Only sources of Tessaly programs are visible"))
        << hint.toStdString();
    const auto* model = qobject_cast<const QStandardItemModel*>(dlg.SourceCombo().model());
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->item(1)->isEnabled());
    EXPECT_EQ(dlg.SourceCombo().toolTip(), hint);
    EXPECT_EQ(dlg.SourceCombo().PollPeriodMs(), 250);
    EXPECT_TRUE(boxes.asked.empty());
    dlg.Meter().ToggleReference();
    EXPECT_EQ(dlg.ReferenceCaption(), "SMPTE o/p");
    dlg.Meter().ToggleReference();
    EXPECT_EQ(dlg.ReferenceCaption(), "EBU o/p");
}

TEST(MainWindow, EnterMovesTheFocusAndEscAsksToExit) {
    ScriptedBoxes boxes;
    CTessalyDlg dlg;
    dlg.OnInitDialog();
    QSignalSpy finished(&dlg, &CTessalyDlg::finishedRun);
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.ThresholdEdit(0)->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return dlg.ThresholdEdit(0)->hasFocus(); }));
    QTest::keyClick(dlg.ThresholdEdit(0), Qt::Key_Return);
    EXPECT_FALSE(dlg.ThresholdEdit(0)->hasFocus());
    EXPECT_TRUE(boxes.asked.empty()); // Enter never reaches the Exit button
    EXPECT_EQ(finished.count(), 0);

    boxes.answers = {MessageAnswer::Cancel};
    QTest::keyClick(dlg.ThresholdEdit(1), Qt::Key_Escape);
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, "OK to exit?");
    EXPECT_EQ(boxes.asked[0].caption, "Quit NDI VelmoraMeter");
    EXPECT_EQ(boxes.asked[0].buttons, MessageButtons::OkCancel);
    EXPECT_EQ(finished.count(), 0);

    boxes.answers = {MessageAnswer::Ok};
    dlg.ExitButton()->click();
    ASSERT_EQ(boxes.asked.size(), 2u);
    EXPECT_EQ(boxes.asked[1].text, "OK to exit?");
    EXPECT_EQ(finished.count(), 1);
}

TEST(MainWindow, ConnectsToTheChosenSourceAndDisconnectsFirstOnExit) {
    ScriptedBoxes boxes;
    TestSource source("studio");
    CTessalyDlg dlg;
    dlg.OnInitDialog();
    QSignalSpy finished(&dlg, &CTessalyDlg::finishedRun);
    Choose(dlg, source.Name());
    ASSERT_EQ(dlg.Meter().Session().m_connected, 1);
    EXPECT_EQ(dlg.AudioStatusText(), "2 Ch - 48.0 KHz");
    EXPECT_EQ(dlg.VideoStatusText(), "Video present");
    EXPECT_EQ(dlg.ReferenceCaption(), "SMPTE o/p"); // 30000/1001
    EXPECT_EQ(dlg.ShownConnectionPicture(), ConnectionPicture::AudioVideo);
    EXPECT_TRUE(dlg.SourceStatusText().endsWith(QString::fromStdString(" - " + source.Name())));
    // Frames after the first three reach the video box in place of its idle picture.
    EXPECT_TRUE(WaitUntil([&] {
        const VidDrawPlan plan = dlg.VideoBox()->Box().DrawItem(213, 120);
        return plan.picture && plan.info.width == 32 && plan.info.Rows() == 18 &&
               plan.info.bitsPerPixel == 24;
    }));

    // The level tick reads the held peak and the machine calls the audio OK.
    ASSERT_TRUE(WaitUntil([&] { return dlg.Meter().Peaks().HeldPeak(0) > 0; }));
    dlg.Meter().LevelTick();
    EXPECT_EQ(dlg.ReadoutText(), "-2.0 dBu");
    EXPECT_EQ(dlg.Meter().Alert().m_alertState.load(), tessaly::AlertState::AudioOk);
    EXPECT_EQ(dlg.ShownStatePicture(), tessaly::AlertState::AudioOk);
    EXPECT_TRUE(dlg.MeterBar()->AnyActivity());
    EXPECT_TRUE(dlg.MeterBar()->IsSmpte()); // the source runs at 30000/1001

    // Exit while connected: the disconnect-first question; Cancel keeps the connection.
    boxes.answers = {MessageAnswer::Cancel};
    dlg.ExitButton()->click();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, "You must disconnect the NDI Source first");
    EXPECT_EQ(boxes.asked[0].caption, "Quit NDI VelmoraMeter");
    EXPECT_EQ(dlg.Meter().Session().m_captureRun, 1);

    // OK disconnects but does not exit.
    boxes.answers = {MessageAnswer::Ok};
    dlg.ExitButton()->click();
    EXPECT_EQ(dlg.Meter().Session().m_captureRun, 0);
    EXPECT_EQ(dlg.SourceCombo().itemText(0), "No source selected");
    ASSERT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_connected == 0; }));
    EXPECT_EQ(dlg.AudioStatusText(), "No audio");
    EXPECT_EQ(dlg.VideoStatusText(), "No video");
    EXPECT_EQ(dlg.SourceStatusText(), "No NDI source connected");
    EXPECT_EQ(dlg.ShownConnectionPicture(), ConnectionPicture::Idle);
    EXPECT_EQ(finished.count(), 0);
}

TEST(MainWindow, OpeningTheListStopsTheCapture) {
    ScriptedBoxes boxes;
    TestSource source("opened");
    CTessalyDlg dlg;
    dlg.OnInitDialog();
    Choose(dlg, source.Name());
    ASSERT_EQ(dlg.Meter().Session().m_connected, 1);
    emit dlg.SourceCombo().droppedDown();
    EXPECT_EQ(dlg.SourceStatusText(), "Disconnecting");
    EXPECT_EQ(dlg.SourceCombo().itemText(0), "No source selected");
    EXPECT_EQ(dlg.Meter().Session().m_captureRun, 0);
    ASSERT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_connected == 0; }));
    // Choosing the status item connects nothing.
    emit dlg.SourceCombo().activated(0);
    EXPECT_EQ(dlg.Meter().Session().m_connected, 0);
    EXPECT_EQ(dlg.SourceStatusText(), "No source selected");
}

TEST(MainWindow, FindsTheRelayBoardAndSwitchesBothChannelsOffAtTheEnd) {
    std::string log = ::testing::TempDir() + "tessaly-relay-" + std::to_string(::getpid()) + ".log";
    std::remove(log.c_str());
    ::setenv("TESSALY_RELAY_SIM", log.c_str(), 1);
    {
        ScriptedBoxes boxes;
        CTessalyDlg dlg;
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.Meter().RelayFound(), 1);
    }
    ::unsetenv("TESSALY_RELAY_SIM");
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "1 off\n2 off\n");
    std::remove(log.c_str());
}

TEST(MainWindow, StartUpGoesOnWithoutTheDefaultSoundDeviceAndAlarms) {
    // A private sound configuration whose default device does not exist, and no
    // silent stand-in.
    std::string home = ::testing::TempDir() + "tessaly-home-" + std::to_string(::getpid());
    std::filesystem::create_directories(home);
    std::ofstream(home + "/.asoundrc") << "pcm.!default { type hw card 99 }\n";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TESSALY_WAVE_SILENT", "0", 1);
    ScriptedBoxes boxes;
    {
        TestSource source("no monitor");
        CTessalyDlg dlg;
        EXPECT_TRUE(dlg.OnInitDialog());
        ASSERT_EQ(boxes.asked.size(), 1u);
        EXPECT_EQ(boxes.asked[0].text, "Unable to open default wave mapper device");
        // As if "None" were chosen for Main; everything else as usual.
        EXPECT_EQ(dlg.Meter().Outputs().m_settings.m_mainDevice.load(), kDeviceNone);
        EXPECT_EQ(dlg.ThresholdEdit(0)->text(), "12");
        EXPECT_TRUE(dlg.Meter().LevelTickRunning());
        Choose(dlg, source.Name());
        EXPECT_TRUE(WaitUntil([&] {
            return dlg.Meter().Alert().m_alertState.load() == tessaly::AlertState::AudioOk;
        }));
        dlg.DisconnectButton()->click();
        ASSERT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_connected == 0; }));
        boxes.answers = {MessageAnswer::Ok};
        QSignalSpy finished(&dlg, &CTessalyDlg::finishedRun);
        dlg.ExitButton()->click();
        EXPECT_EQ(finished.count(), 1);
    }
    ::setenv("TESSALY_WAVE_SILENT", "1", 1);
    ::setenv("HOME", savedHome.c_str(), 1);
    std::filesystem::remove_all(home);
}

TEST(MainWindow, FirstShowingPlacesTheSupportDialogOnceAndTimerOneRaisesOnce) {
    ScriptedBoxes boxes;
    CTessalyDlg dlg;
    dlg.OnInitDialog();
    ASSERT_NE(dlg.SupportDialog(), nullptr);
    EXPECT_FALSE(dlg.SupportDialog()->isVisible());
    dlg.move(100, 400);
    dlg.show();
    EXPECT_TRUE(dlg.SupportDialog()->isVisible());
    // Moved up by 250 (the platform may add its frame's few pixels).
    const int y = dlg.pos().y();
    EXPECT_NEAR(y, 150, 4);
    const QPoint placed = dlg.SupportDialog()->pos();
    dlg.hide();
    dlg.show();
    EXPECT_EQ(dlg.pos().y(), y); // later showings move nothing
    EXPECT_EQ(dlg.SupportDialog()->pos(), placed);

    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dlg.TopmostPending(), 1);
    dlg.OnTimer1();
    dlg.OnTimer1();
    EXPECT_EQ(dlg.TopmostPending(), 0);
}

TEST(MainWindow, HelpOpensTheUserGuide) {
    ScriptedBoxes boxes;
    std::vector<QUrl> opened;
    SetWebPageOpener([&](const QUrl& url) { opened.push_back(url); });
    CTessalyDlg dlg;
    dlg.OnInitDialog();
    dlg.OpenHelp();
    SetWebPageOpener({});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_TRUE(opened[0].toLocalFile().endsWith("docs/USER-GUIDE.md"));
}

TEST(MainWindow, ThresholdEditsAreCheckedWhenTheyLoseTheFocus) {
    ScriptedBoxes boxes;
    CTessalyDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    struct Case {
        int edit;
        const char* typed;
        const char* shown;
        const char* message;
    } cases[] = {
        {0, "50", "24", "Please enter a value between 0 & 24."},
        {3, "0", "1", "Please enter a value between 1 & 20."},
        {2, "10", "20", "Please enter a value between 20 & 60."},
        {1, "", "15", "Enter a positive integer."},
        {1, "30", "30", nullptr},
    };
    for (const auto& c : cases) {
        boxes.asked.clear();
        QLineEdit* edit = dlg.ThresholdEdit(c.edit);
        edit->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return edit->hasFocus(); }));
        edit->setText(c.typed);
        edit->setModified(true);      // as typed by the operator
        dlg.ExitButton()->setFocus(); // the edit loses the focus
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
    const Thresholds& t = dlg.Meter().Alert().m_thresholds;
    EXPECT_EQ(t.okHighDb, 24u);
    EXPECT_EQ(t.timeoutSec, 1u);
    EXPECT_EQ(t.lowNoDb, 20u);
    EXPECT_EQ(t.okLowDb, 30u);

    // The alarm uses the limits, but the file keeps the last valid entries: leaving a
    // field that shows a limit is no entry.
    dlg.ThresholdEdit(0)->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return dlg.ThresholdEdit(0)->hasFocus(); }));
    dlg.ExitButton()->setFocus();
    QCoreApplication::processEvents();
    dlg.Meter().SaveSettingsFile();
    const auto path = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "tessaly" /
                      dlg.Meter().SettingsFileName().toStdString();
    std::ifstream saved(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(saved), {}};
    std::filesystem::remove(path);
    ASSERT_EQ(bytes.size(), 136u);
    std::array<uint8_t, kSettingsBlockSize> raw;
    std::copy(bytes.begin() + 8, bytes.begin() + 8 + kSettingsBlockSize, raw.begin());
    const SettingsBlock block = SettingsBlock::Decode(raw);
    EXPECT_EQ(block.okHigh, 12u);
    EXPECT_EQ(block.lowNo, 36u);
    EXPECT_EQ(block.timeout, 1u);
    EXPECT_EQ(block.okLow, 30u);
}

TEST(MainWindow, LevelTickRunsEvery280Milliseconds) {
    ScriptedBoxes boxes;
    CTessalyDlg dlg;
    dlg.OnInitDialog();
    std::vector<std::chrono::steady_clock::time_point> ticks;
    QObject::connect(&dlg.Meter().LevelTimer(), &QTimer::timeout,
                     [&] { ticks.push_back(std::chrono::steady_clock::now()); });
    ASSERT_TRUE(WaitUntil([&] { return ticks.size() >= 21; }, 10s));
    const double period =
        std::chrono::duration<double, std::milli>(ticks[20] - ticks[0]).count() / 20.0;
    EXPECT_NEAR(period, 280.0, 2.8) << "every alarm timing follows the tick";
}

TEST(MainWindow, ControlsHaveTheClassicPixelSizes) {
    ScriptedBoxes boxes;
    CTessalyDlg dlg;
    dlg.OnInitDialog();
    // Base units 6 x 13: 401 units across, the meter bar 220 x 20 units; the video box
    // has its fixed pixel size, where 16:9 pictures fit true to shape.
    EXPECT_EQ(dlg.VideoBox()->size(), QSize(213, 120));
    EXPECT_EQ(dlg.MeterBar()->size(), QSize(330, 33));
    EXPECT_EQ(dlg.width(), 602);
    EXPECT_GE(dlg.MeterBar()->y(), dlg.VideoBox()->geometry().bottom());
}

// A source whose audio can be switched between a -2 dBu tone, the tone with one +inf
// sample in each frame, no audio frames at all, and frames of digital silence; pictures
// go on throughout.
class SwitchableSource {
public:
    enum Mode { Tone, Broken, None, Silence };
    explicit SwitchableSource(const char* name) {
        NdiSendSettings s;
        s.name = name;
        s.clock_audio = false;
        sender_ = NDIlib_send_create(&s);
        thread_ = std::thread([this] {
            std::vector<uint8_t> pixels(32 * 18 * 2, 0x80);
            std::vector<float> tone(2 * 1920, 0.0f), silence(2 * 1920, 0.0f);
            tone[100] = 0.5f;
            std::vector<float> broken = tone;
            broken[200] = std::numeric_limits<float>::infinity();
            while (!stop_) {
                NdiVideoFrame v;
                v.width = 32;
                v.height = 18;
                v.line_stride = 64;
                v.data = pixels.data();
                NDIlib_send_send_video_v2(sender_, &v);
                if (mode != None) {
                    NdiAudioFrame a;
                    a.samples = 1920;
                    a.channel_stride = 1920 * 4;
                    a.data = mode == Tone     ? tone.data()
                             : mode == Broken ? broken.data()
                                              : silence.data();
                    NDIlib_send_send_audio_v2(sender_, &a);
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~SwitchableSource() {
        stop_ = true;
        thread_.join();
        NDIlib_send_destroy(sender_);
    }
    std::string Name() { return NDIlib_send_get_source_name(sender_)->name; }
    std::atomic<Mode> mode{Tone};

private:
    NdiSender* sender_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(MainWindow, AnAudioDropoutEndsWithoutAFalseOk) {
    ScriptedBoxes boxes;
    SwitchableSource source("dropout");
    CTessalyDlg dlg;
    dlg.OnInitDialog();
    Choose(dlg, source.Name());
    using tessaly::AlertState;
    ASSERT_TRUE(
        WaitUntil([&] { return dlg.Meter().Alert().m_alertState.load() == AlertState::AudioOk; }));
    EXPECT_EQ(dlg.ReadoutText(), "-2.0 dBu");

    // The frames stop: from the eighth tick on, the held peaks are cleared.
    source.mode = SwitchableSource::None;
    EXPECT_TRUE(WaitUntil([&] { return dlg.ReadoutText() == "-INF dBu"; }, 4s));
    WaitUntil([] { return false; }, 2s); // the alert level falls well below the zones

    // They come back silent: never OK AUDIO, but NO AUDIO once the countdowns run out.
    source.mode = SwitchableSource::Silence;
    bool sawOk = false;
    const bool noAudio = WaitUntil([&] {
        const AlertState state = dlg.Meter().Alert().m_alertState.load();
        sawOk = sawOk || state == AlertState::AudioOk;
        return state == AlertState::MissingAudioBright;
    });
    EXPECT_FALSE(sawOk);
    EXPECT_TRUE(noAudio);
    dlg.DisconnectButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_connected == 0; }));
}

TEST(MainWindow, LevelTickShowsTheReadoutAndHoldsNoSourceWhileIdle) {
    ScriptedBoxes boxes;
    CTessalyDlg dlg;
    dlg.OnInitDialog();
    EXPECT_TRUE(dlg.Meter().LevelTickRunning());
    dlg.Meter().LevelTick();
    EXPECT_EQ(dlg.ReadoutText(), "-INF dBu");
    EXPECT_EQ(dlg.Meter().Alert().m_alertState.load(), tessaly::AlertState::NoSource);
    EXPECT_EQ(dlg.ShownStatePicture(), tessaly::AlertState::NoSource);
    ASSERT_FALSE(dlg.StatusPictureControl()->pixmap().isNull());
    EXPECT_EQ(dlg.StatusPictureControl()->pixmap().size(), QSize(360, 120));
    // The light blue of the NoSource picture.
    EXPECT_EQ(dlg.StatusPictureControl()->pixmap().toImage().pixelColor(2, 2),
              QColor(0xBB, 0xE4, 0xEB));
}

TEST(MainWindow, StatusClientsFollowTheAlertState) {
    ScriptedBoxes boxes;
    TestSource source("served");
    CTessalyDlg dlg;
    dlg.OnInitDialog();
    ASSERT_TRUE(dlg.Meter().Server().Listening());
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(dlg.Meter().ListenPort()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string got;
    auto receive = [&](size_t bytes) {
        return WaitUntil([&] {
            char buf[256];
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, size_t(n));
            return got.size() >= bytes;
        });
    };
    ASSERT_TRUE(receive(19));
    EXPECT_EQ(got, "ACK\r\n\r\nAM 00x00\r\n\r\n");
    EXPECT_EQ(dlg.ClientIndicator()->m_colourIndex, 1);
    got.clear();
    Choose(dlg, source.Name());
    ASSERT_TRUE(WaitUntil([&] { return dlg.Meter().Peaks().HeldPeak(0) > 0; }));
    dlg.Meter().LevelTick();
    ASSERT_TRUE(receive(12));
    EXPECT_EQ(got, "AM 04x00\r\n\r\n");
    ::close(fd);
    EXPECT_TRUE(WaitUntil([&] { return dlg.ClientIndicator()->m_colourIndex == 5; }));
    dlg.Meter().Session().m_captureRun = 0;
    EXPECT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_connected == 0; }));
}

// Runs timer 2's census step once the answers had time to arrive.
void Number(CTessalyDlg& dlg) {
    WaitUntil([] { return false; }, 150ms);
    dlg.Meter().FinishInstanceCensus();
}

TEST(MainWindow, MetersNumberThemselvesAndAnswerStateRequests) {
    ScriptedBoxes boxes;
    CTessalyDlg first({{}, 1001});
    first.OnInitDialog();
    Number(first);
    EXPECT_EQ(first.windowTitle(),
              QStringLiteral("KORVEX NDI® Velmora Meter No 1   (on port 9769)"));
    EXPECT_EQ(first.Meter().SettingsFileName(), "last.kvx");

    CTessalyDlg second({{}, 1002});
    second.OnInitDialog();
    Number(second);
    EXPECT_EQ(second.windowTitle(),
              QStringLiteral("KORVEX NDI® Velmora Meter No 2   (on port 9768)"));
    EXPECT_EQ(second.Meter().SettingsFileName(), "last2.kvx");
    EXPECT_EQ(second.Meter().IdentText(), QStringLiteral("KORVEX NDI® Velmora Meter No 2"));

    // A display's state request: both meters announce themselves.
    auto display = tessaly::bus::BusEndpoint::Open();
    ASSERT_TRUE(display);
    display->Post(tessaly::kStatusMessageName, 2, 0);
    std::vector<int64_t> announced;
    ASSERT_TRUE(WaitUntil([&] {
        while (auto m = display->Receive())
            if (m->name == tessaly::kStatusMessageName && m->w == 3) announced.push_back(m->l);
        return announced.size() >= 2;
    }));
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(announced, (std::vector<int64_t>{0, 16})); // instances 0 and 1, state NoSource

    // State changes are announced as instance x 16 + state.
    first.Meter().Alert().m_alertState = tessaly::AlertState::AudioOk;
    static_cast<AlertEffects&>(first.Meter()).BroadcastAlertState();
    second.Meter().Alert().m_alertState = tessaly::AlertState::MissingAudioDark;
    static_cast<AlertEffects&>(second.Meter()).BroadcastAlertState();
    announced.clear();
    ASSERT_TRUE(WaitUntil([&] {
        while (auto m = display->Receive())
            if (m->name == tessaly::kStatusMessageName && m->w == 3) announced.push_back(m->l);
        return announced.size() >= 2;
    }));
    EXPECT_EQ(announced, (std::vector<int64_t>{4, 17}));
}

TEST(MainWindow, AnInfiniteSampleDoesNotSwitchTheSilenceAlarmOff) {
    ScriptedBoxes boxes;
    SwitchableSource source("broken samples");
    source.mode = SwitchableSource::Broken;
    CTessalyDlg dlg;
    dlg.OnInitDialog();
    Choose(dlg, source.Name());
    using tessaly::AlertState;
    // The broken sample is no level: the tone around it decides.
    ASSERT_TRUE(
        WaitUntil([&] { return dlg.Meter().Alert().m_alertState.load() == AlertState::AudioOk; }));
    EXPECT_EQ(dlg.ReadoutText(), "-2.0 dBu");
    source.mode = SwitchableSource::Silence;
    EXPECT_TRUE(WaitUntil(
        [&] { return dlg.Meter().Alert().m_alertState.load() == AlertState::MissingAudioBright; }));
    dlg.DisconnectButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_connected == 0; }));
}

TEST(MainWindow, AnnouncesItsStateOnceNumberedAndNoSourceAtExit) {
    ScriptedBoxes boxes;
    auto display = tessaly::bus::BusEndpoint::Open();
    ASSERT_TRUE(display);
    std::vector<int64_t> announced;
    auto collect = [&] {
        while (auto m = display->Receive())
            if (m->name == tessaly::kStatusMessageName && m->w == 3) announced.push_back(m->l);
    };
    CTessalyDlg meter({{}, 5001});
    meter.OnInitDialog();
    Number(meter);
    // Unasked, so a display that follows number 1 learns of a (re)start.
    ASSERT_TRUE(WaitUntil([&] {
        collect();
        return !announced.empty();
    }));
    EXPECT_EQ(announced, std::vector<int64_t>{0});

    meter.Meter().Alert().m_alertState = tessaly::AlertState::AudioOk;
    announced.clear();
    meter.Shutdown();
    ASSERT_TRUE(WaitUntil([&] {
        collect();
        return !announced.empty();
    }));
    EXPECT_EQ(announced, std::vector<int64_t>{0}) << "no display keeps OK for a meter gone";
}

TEST(MainWindow, NinthMeterEndsItself) {
    ScriptedBoxes boxes;
    std::vector<std::unique_ptr<CTessalyDlg>> meters;
    for (int i = 0; i < 8; ++i) {
        meters.push_back(
            std::make_unique<CTessalyDlg>(CTessalyDlg::Options{{}, uint32_t(2000 + i)}));
        meters.back()->OnInitDialog();
        Number(*meters.back());
    }
    CTessalyDlg ninth({{}, 2100});
    QSignalSpy finished(&ninth, &CTessalyDlg::finishedRun);
    ninth.OnInitDialog();
    Number(ninth);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(ninth.Meter().ExitStatus(), tessaly::meter::kNoMeterNumberStatus);
    EXPECT_TRUE(boxes.asked.empty()); // no box: one line on standard error
}

TEST(MainWindow, SourceFromTheCommandLineIsPickedWhenListed) {
    ScriptedBoxes boxes;
    TestSource source("Camera Seven");
    CTessalyDlg::Options options;
    options.sourceText = "camera sev";
    CTessalyDlg dlg(options);
    dlg.OnInitDialog();
    EXPECT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_connected == 1; }, 10s));
    dlg.Meter().Session().m_captureRun = 0;
    EXPECT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_connected == 0; }));
}

TEST(MainWindow, SourceFromTheCommandLineThatMatchesNothingIsReportedAndAwaited) {
    ScriptedBoxes boxes;
    CTessalyDlg::Options options;
    options.sourceText = "Camera Nine";
    options.sourceWaitMs = 100;
    CTessalyDlg dlg(options);
    dlg.OnInitDialog();
    EXPECT_TRUE(WaitUntil(
        [&] { return dlg.SourceStatusText() == "Waiting for a source matching 'Camera Nine'"; },
        5s));
    TestSource source("CAMERA NINE");
    EXPECT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_connected == 1; }, 10s));
    dlg.Meter().Session().m_captureRun = 0;
    EXPECT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_connected == 0; }));
}

TEST(MainWindow, SpeakerClicksChooseTheMonitorVolume) {
    ScriptedBoxes boxes;
    CTessalyDlg dlg;
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.VolumeText(), "Mute");
    EXPECT_EQ(dlg.Meter().Outputs().m_monitorVolume.load(), 0.0f);
    struct Case {
        int y;
        const char* text;
        float volume;
        SpeakerPicture picture;
    } cases[] = {{8, "Full", 1.0f, SpeakerPicture::Full},
                 {9, "Dim", 0.25f, SpeakerPicture::Dim},
                 {16, "Dim", 0.25f, SpeakerPicture::Dim},
                 {17, "Mute", 0.0f, SpeakerPicture::Muted},
                 {0, "Full", 1.0f, SpeakerPicture::Full}};
    for (const Case& c : cases) {
        QTest::mouseClick(dlg.SpeakerControl(), Qt::LeftButton, {}, QPoint(5, c.y));
        EXPECT_EQ(dlg.VolumeText(), c.text) << c.y;
        EXPECT_EQ(dlg.Meter().Outputs().m_monitorVolume.load(), c.volume) << c.y;
        EXPECT_EQ(dlg.ShownSpeaker(), c.picture) << c.y;
    }
}

// Runs `inside` once a modal dialog is up, then closes it with Escape; reports whether
// one came up at all.
void WhileModal(std::function<void(QWidget*)> inside, bool& opened) {
    opened = false;
    QTimer::singleShot(300, [inside, &opened] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = true;
            inside(modal);
            static_cast<QDialog*>(modal)->reject();
        }
    });
}

TEST(MainWindow, OutputSettingsAreRefusedWhileConnectedAndStopTheSenderWhileOpen) {
    ScriptedBoxes boxes;
    TestSource source("settings");
    CTessalyDlg dlg({{}, 3001});
    ASSERT_TRUE(dlg.OnInitDialog());
    Choose(dlg, source.Name());
    ASSERT_EQ(dlg.Meter().Session().m_connected, 1);
    bool opened = false;
    WhileModal([](QWidget*) {}, opened);
    boxes.answers = {MessageAnswer::Ok};
    dlg.OpenOutputSettings();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, "You must disconnect the NDI Source first");
    EXPECT_EQ(boxes.asked[0].caption, "Change audio device settings");
    EXPECT_EQ(boxes.asked[0].buttons, MessageButtons::OkCancel);
    EXPECT_EQ(dlg.Meter().Session().m_captureRun, 0); // OK disconnects...
    WaitUntil([] { return false; }, 400ms);
    EXPECT_FALSE(opened); // ...and opens nothing
    ASSERT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_connected == 0; }));

    // Not connected: the sender stops while the dialog is open and starts again after.
    Number(dlg);
    dlg.Meter().Outputs().m_settings.m_identOutputOn = 1;
    ASSERT_EQ(dlg.Meter().StartAlertSender(), 1);
    bool runningInside = true;
    WhileModal(
        [&](QWidget* modal) {
            EXPECT_EQ(modal->windowTitle(), "Velmora alerts - output device settings");
            runningInside = dlg.Meter().Sender().Running();
        },
        opened);
    dlg.OpenOutputSettings();
    EXPECT_TRUE(opened);
    EXPECT_FALSE(runningInside);
    EXPECT_TRUE(dlg.Meter().Sender().Running());
    EXPECT_EQ(dlg.Meter().Outputs().m_settings.m_identOutputOn, 1);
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
    std::ofstream(folder / "last2.kvx", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

    CTessalyDlg first({{}, 4001});
    first.OnInitDialog();
    Number(first);
    CTessalyDlg second({{}, 4002});
    second.OnInitDialog();
    Number(second);
    EXPECT_TRUE(boxes.asked.empty());
    EXPECT_EQ(first.ThresholdEdit(0)->text(), "12");
    EXPECT_EQ(second.ThresholdEdit(0)->text(), "100");
    EXPECT_EQ(second.Meter().Alert().m_thresholds.okHighDb, 100u);
    EXPECT_EQ(second.Meter().IdentText(), "Second");
    EXPECT_EQ(second.Meter().Outputs().m_settings.m_swapRelayChannels, 1);
    EXPECT_EQ(second.Meter().Outputs().m_settings.m_relayChannelA, 1); // the flag only

    boxes.answers = {MessageAnswer::Ok};
    second.OnOK();
    std::ifstream saved(folder / "last2.kvx", std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(saved), {}};
    ASSERT_EQ(bytes.size(), 136u);
    EXPECT_EQ(bytes[28], 100);                                         // OK/High as loaded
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
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text().remove('&') == text) return b->click();
    ADD_FAILURE() << "no button " << text.toStdString();
}

} // namespace

TEST(MainWindow, AlarmRulesFromTheMenuJudgeEachChannelAndShowItsLevels) {
    ScriptedBoxes boxes;
    TestSource source("rules"); // channel 1 at -2.0 dBu, channel 2 silent
    CTessalyDlg dlg({{}, 3101});
    ASSERT_TRUE(dlg.OnInitDialog());
    Choose(dlg, source.Name());
    ASSERT_TRUE(WaitUntil([&] { return dlg.Meter().Peaks().HeldPeak(0) > 0; }));
    dlg.Meter().LevelTick();
    EXPECT_EQ(dlg.ReadoutText(), "-2.0 dBu");
    EXPECT_EQ(dlg.ChannelReadoutText(), "");

    QAction* entry = nullptr;
    for (QAction* a : dlg.findChildren<QAction*>())
        if (a->text() == "Alarm rules") entry = a;
    ASSERT_NE(entry, nullptr);
    InModal([&] { entry->trigger(); },
            [](QDialog& rules) {
                EXPECT_EQ(rules.windowTitle(), "Alarm rules");
                auto* mode = rules.findChild<QComboBox*>();
                ASSERT_NE(mode, nullptr);
                mode->setCurrentText("each");
                ClickButton(rules, "OK");
            });
    EXPECT_EQ(dlg.Meter().Rules().mode, ChannelMode::Each);
    EXPECT_TRUE(boxes.asked.empty());

    // The dead right leg: its level under the read-out, and the silence alarm (timeout
    // 1 s) although the loud left one would read OK.
    ASSERT_TRUE(WaitUntil([&] { return dlg.Meter().Peaks().HeldPeak(0) > 0; }));
    dlg.Meter().LevelTick();
    EXPECT_EQ(dlg.ReadoutText(), "-2.0 dBu");
    EXPECT_EQ(dlg.ChannelReadoutText(), "L -2.0  R -INF");
    for (int tick = 0; tick < 30; ++tick) {
        WaitUntil([] { return false; }, 60ms);
        dlg.Meter().LevelTick();
    }
    const auto state = dlg.Meter().Alert().m_alertState.load();
    EXPECT_TRUE(state == tessaly::AlertState::MissingAudioBright ||
                state == tessaly::AlertState::MissingAudioDark)
        << int(state);
    EXPECT_EQ(dlg.Meter().Alert().AlarmChannel(), 2);

    // Cancel changes nothing; Defaults and OK give the original behaviour back.
    InModal([&] { dlg.OpenAlarmRules(); }, [](QDialog& rules) { rules.reject(); });
    EXPECT_EQ(dlg.Meter().Rules().mode, ChannelMode::Each);
    InModal([&] { dlg.OpenAlarmRules(); },
            [](QDialog& rules) {
                ClickButton(rules, "Defaults");
                ClickButton(rules, "OK");
            });
    EXPECT_EQ(dlg.Meter().Rules(), AlertRules{});
    dlg.Meter().LevelTick();
    EXPECT_EQ(dlg.ChannelReadoutText(), "");
    dlg.DisconnectButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_connected == 0; }));
}

namespace {

TEST(MainWindow, LoudnessLineUnderTheBottomRowAndResetLoudnessFromTheMenu) {
    ScriptedBoxes boxes;
    TestSource source("loudness"); // one 0.5 sample in every frame of channel 1
    CTessalyDlg dlg({{}, 3102});
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.LoudnessText(), "M \u2014  S \u2014  I \u2014 LUFS  LRA 0.0 LU  TP \u2014 dBTP");
    QLabel* line = nullptr;
    for (QLabel* l : dlg.findChildren<QLabel*>())
        if (l->text() == dlg.LoudnessText()) line = l;
    ASSERT_NE(line, nullptr);
    // Below every other control: the window grew, nothing moved.
    for (QWidget* w : dlg.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w != line && !w->isWindow()) {
            EXPECT_LE(w->geometry().bottom(), line->geometry().top())
                << w->metaObject()->className();
        }
    EXPECT_LE(line->geometry().bottom(), dlg.height());

    Choose(dlg, source.Name());
    auto& measure = dlg.Meter().Monitoring().loudness.Measure();
    ASSERT_TRUE(WaitUntil([&] { return measure.Read().blocks >= 10; }));
    dlg.Meter().LevelTick();
    const QString text = dlg.LoudnessText();
    EXPECT_TRUE(text.endsWith("TP \u22126.0 dBTP")) << text.toStdString();
    EXPECT_FALSE(text.contains("I \u2014")) << text.toStdString();

    const uint64_t generation = measure.Read().generation;
    QAction* reset = nullptr;
    for (QAction* a : dlg.findChildren<QAction*>())
        if (a->text() == "Reset loudness") reset = a;
    ASSERT_NE(reset, nullptr);
    reset->trigger();
    EXPECT_TRUE(WaitUntil([&] { return measure.Read().generation == generation + 1; }));
    dlg.DisconnectButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_connected == 0; }));
    dlg.Meter().LevelTick();
    EXPECT_TRUE(dlg.LoudnessText().startsWith("M \u2014")) << "no source, no reading";
}

TEST(MainWindow, EventHistoryPlotsTheSourcesLoudnessWhileOpen) {
    ScriptedBoxes boxes;
    TestSource source("loudness plot");
    CTessalyDlg dlg({{}, 3103});
    ASSERT_TRUE(dlg.OnInitDialog());
    QAction* open = nullptr;
    for (QAction* a : dlg.findChildren<QAction*>())
        if (a->text() == "Event history") open = a;
    ASSERT_NE(open, nullptr);
    open->trigger();
    auto* history = dlg.findChild<EventHistoryDlg*>();
    ASSERT_NE(history, nullptr);
    const auto& plotted = history->LoudnessPlot()->Series();
    for (const loudness::HistoryPoint& p : plotted)
        EXPECT_TRUE(std::isnan(p.shortTerm) && std::isnan(p.rolling)) << "no source: nothing";

    Choose(dlg, source.Name());
    auto& measure = dlg.Meter().Monitoring().loudness.Measure();
    ASSERT_TRUE(WaitUntil([&] { return measure.Read().blocks >= 10; }));
    dlg.Meter().LevelTick();
    // The open window follows without being asked.
    EXPECT_TRUE(WaitUntil(
        [&] { return !plotted.empty() && std::isfinite(plotted.back().shortTerm); }, 4s));
    // Left open: the window ends its meter before the windows over it.
    dlg.DisconnectButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return dlg.Meter().Session().m_connected == 0; }));
}

} // namespace
