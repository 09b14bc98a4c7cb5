// SPDX-License-Identifier: Apache-2.0
#include <QAction>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "display/ip_dialog.h"
#include "display/orlith_dlg.h"
#include "meter/ui/message_box.h"
#include "platform/bus/bus.h"

using tessaly::display::COrlithDlg;
using tessaly::display::IPDialog;

namespace {

// Serves events until cond holds, for at most five seconds. cond may consume input, so it
// is not asked again once it held.
bool Await(const std::function<bool()>& cond) {
    // The steady clock is not moved by changes of the system time, so the limit holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition comes before the deadline check, so one that already holds succeeds without
    // serving any events.
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The wait runs the event loop. The dialog's sockets, timers and bus notifier live in this
        // same thread, so a plain sleep would stop the very thing being waited for.
        QTest::qWait(5);
    }
    return true;
}

QColor BackgroundOf(COrlithDlg& dlg) {
    // Reads a rendered pixel instead of the palette, so it proves the colour is really painted.
    // The pixel near the corner is clear of the centred text.
    return dlg.StatusText()->grab().toImage().pixelColor(1, 1);
}

QColor TextColourOf(COrlithDlg& dlg) {
    // Taken from the palette, because rendered glyph pixels may be blended with the background.
    return dlg.StatusText()->palette().color(QPalette::WindowText);
}

struct Message {
    QString text;
    QString caption;
};

// Records message boxes instead of showing them.
class MessageLog {
public:
    // Answers at once, so ConnectionLost returns instead of sitting in a message box until someone
    // clicks it. The handler captures `this`, so it must not stay installed longer than this
    // object lives.
    MessageLog() {
        tessaly::meter::SetMessageHandler(
            [this](const QString& text, const QString& caption, tessaly::meter::MessageButtons) {
                messages.push_back({text, caption});
                return tessaly::meter::MessageAnswer::Ok;
            });
    }
    // Takes the handler out again, since it would otherwise point at a destroyed log.
    ~MessageLog() { tessaly::meter::SetMessageHandler({}); }
    std::vector<Message> messages;
};

// Gives each test its own dialog, already shown and laid out. The bus stays closed until a test
// calls OnInitDialog, so other tests see no bus messages.
class OrlithTest : public ::testing::Test {
protected:
    void SetUp() override {
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    }
    // Sizes the window so that the status area below the menu is cx x cy.
    bool ResizeStatusArea(int cx, int cy) {
        // LayOut gives the menu bar its size hint's height and the label what remains, so that
        // height is added here. The label may get its new size later, hence the wait.
        dlg.resize(cx, cy + dlg.MenuBar()->sizeHint().height());
        return Await([&] { return dlg.StatusText()->size() == QSize(cx, cy); });
    }
    COrlithDlg dlg;
};

// Calls ApplyAlertState directly, without bus or socket, and compares the label with a table of
// expected looks.
TEST_F(OrlithTest, StatesShowTheirTextColoursAndFont) {
    struct Step {
        int code;
        const char* text;
        QColor background;
        QColor textColour;
        bool big;
    };
    // The order walks the font switch both ways and the white text of state 1.
    const Step steps[] = {
        {4, "OK  AUDIO", QColor(90, 186, 71), Qt::black, true},
        {1, "NO  AUDIO", QColor(109, 3, 9), Qt::white, true},
        {2, "NO  AUDIO", QColor(227, 6, 19), Qt::black, true},
        {3, "LOW  AUDIO", QColor(254, 194, 58), Qt::black, true},
        {5, "HIGH  AUDIO", QColor(227, 6, 140), Qt::black, true},
        {0, "No NDI Source", QColor(187, 228, 235), Qt::black, false},
    };
    // ShownState is 0 from the start, yet the start colour is not that of state 0: the look is
    // applied with the first state.
    EXPECT_EQ(BackgroundOf(dlg), QColor(100, 100, 112)); // before the first state
    for (const Step& s : steps) {
        SCOPED_TRACE(s.code);
        dlg.ApplyAlertState(s.code);
        EXPECT_EQ(dlg.ShownState(), s.code);
        EXPECT_EQ(dlg.StatusText()->text(), QString::fromLatin1(s.text));
        EXPECT_EQ(BackgroundOf(dlg), s.background);
        EXPECT_EQ(TextColourOf(dlg), s.textColour);
        // The label must carry the very font the dialog keeps for the state's class. Going from 4
        // to 1 leaves the big font in place, and going from 5 to 0 brings the small one back.
        EXPECT_EQ(dlg.StatusText()->font(), s.big ? dlg.BigFont() : dlg.SmallFont());
    }
    // If both fonts were equal, the comparisons in the loop would prove nothing.
    EXPECT_NE(dlg.BigFont(), dlg.SmallFont());
}

TEST_F(OrlithTest, CodesOutsideTheTableKeepTheLastState) {
    dlg.ApplyAlertState(3);
    // 6 is the first code past the table, 15 the largest that four bits of a bus message can hold,
    // and 99 the largest two digits of a server line can give.
    for (int code : {6, 15, -1, 99}) {
        dlg.ApplyAlertState(code);
        EXPECT_EQ(dlg.ShownState(), 3) << code;
        EXPECT_EQ(dlg.StatusText()->text(), QStringLiteral("LOW  AUDIO")) << code;
    }
}

TEST_F(OrlithTest, FontsFollowTheStatusAreaAndTextGoesBelowTheMinimum) {
    EXPECT_EQ(dlg.minimumSize(), QSize(40, 60));
    dlg.ApplyAlertState(4);
    // The rule's heights are cells (ascent + descent): the largest font whose cell fits,
    // unless the texts would then be too wide for the window.
    auto expectCell = [](const QFont& font, int height, bool widthCapped = false) {
        const QFontMetrics metrics(font);
        EXPECT_LE(metrics.ascent() + metrics.descent(), height) << font.family().toStdString();
        // With a width cap the font may be smaller than its height allows, so just the upper limit
        // can be checked.
        if (widthCapped) return;
        QFont larger = font;
        // One pixel more must overflow the cell. This proves that MakeFont found the largest size
        // and did not stop early.
        larger.setPixelSize(font.pixelSize() + 1);
        const QFontMetrics largerMetrics(larger);
        EXPECT_GT(largerMetrics.ascent() + largerMetrics.descent(), height);
    };
    ASSERT_TRUE(ResizeStatusArea(800, 300));
    // min(800 / 4, 300) = 200, so the small cell is 100 and the big one 2 * 200 / 3 = 133.
    expectCell(dlg.SmallFont(), 100);
    expectCell(dlg.BigFont(), 133, true);
    EXPECT_EQ(dlg.StatusText()->font(), dlg.BigFont());

    ASSERT_TRUE(ResizeStatusArea(1000, 120));
    // Here the height decides: min(250, 120) = 120 gives 60 and 80. The area is wide enough for
    // the texts, so the big font is checked from both sides.
    expectCell(dlg.SmallFont(), 60);
    expectCell(dlg.BigFont(), 80);

    // One pixel below kMinTextWidth (210), while the height is still enough.
    ASSERT_TRUE(ResizeStatusArea(209, 120));
    EXPECT_FALSE(dlg.TextMode());
    EXPECT_EQ(dlg.StatusText()->text(), QString());
    // Only the colour changes now.
    dlg.ApplyAlertState(5);
    EXPECT_EQ(dlg.StatusText()->text(), QString());
    EXPECT_EQ(BackgroundOf(dlg), QColor(227, 6, 140));

    // Exactly the minimum width, so text returns. It must be that of state 5, which was applied
    // while no text was shown: OnSize rebuilds text and font from the stored state.
    ASSERT_TRUE(ResizeStatusArea(210, 120));
    EXPECT_TRUE(dlg.TextMode());
    EXPECT_EQ(dlg.StatusText()->text(), QStringLiteral("HIGH  AUDIO"));
    EXPECT_EQ(dlg.StatusText()->font(), dlg.BigFont());
}

// Guards the width cap in MakeFont. OnSize passes the label's width less 4, which leaves about two
// pixels free on either side of the centred text.
TEST_F(OrlithTest, EveryStatesTextFitsInsideTheWindow) {
    // Text pixels at the status area's edges mean the text was cut off there.
    for (QSize window : {QSize(640, 240), QSize(800, 300), QSize(1920, 1080)}) {
        dlg.resize(window);
        ASSERT_TRUE(Await([&] { return dlg.size() == window; }));
        for (int code = 0; code <= 5; ++code) {
            dlg.ApplyAlertState(code);
            const QImage image = dlg.StatusText()->grab().toImage();
            // The corner pixel serves as the reference colour, so the check works for every state
            // without a table.
            const QColor background = image.pixelColor(0, 0);
            int edgePixels = 0;
            // Scans two columns at the left and two at the right, then one row at the top and one
            // at the bottom. Corner pixels are counted twice, which does not matter as the sum
            // must be zero.
            for (int y = 0; y < image.height(); ++y)
                for (int x : {0, 1, image.width() - 2, image.width() - 1})
                    edgePixels += image.pixelColor(x, y) != background;
            for (int x = 0; x < image.width(); ++x)
                for (int y : {0, image.height() - 1})
                    edgePixels += image.pixelColor(x, y) != background;
            EXPECT_EQ(edgePixels, 0) << window.width() << " x " << window.height() << ", state "
                                     << code << ": " << dlg.StatusText()->text().toStdString();
        }
    }
}

// Covers the layout done by showEvent, before any resizing by the test.
TEST(OrlithStart, TheMenuCanBeClickedFromTheFirstShow) {
    COrlithDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QAction* orlith = dlg.MenuBar()->actions().at(0);
    const QPoint at = dlg.MenuBar()->actionGeometry(orlith).center();
    // childAt returns the topmost child at that point. The label is created after the menu bar and
    // so lies above it wherever the two overlap. The action's geometry is in menu bar coordinates
    // and has to be mapped to the dialog first.
    EXPECT_EQ(dlg.childAt(dlg.MenuBar()->mapTo(&dlg, at)), dlg.MenuBar())
        << "the status area covers the menu";
    EXPECT_GE(dlg.StatusText()->y(), dlg.MenuBar()->height());
    QTest::mouseClick(dlg.MenuBar(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(Await([&] { return orlith->menu()->isVisible(); }));
    // Closes the popup so that it does not stay open when the dialog is destroyed.
    orlith->menu()->close();
}

TEST_F(OrlithTest, EscapeDoesNothing) {
    bool finished = false;
    // QDialog rejects itself on Escape by default, and that emits finished. Watching the signal
    // catches this path as well as the window's visibility.
    QObject::connect(&dlg, &QDialog::finished, [&] { finished = true; });
    QTest::keyClick(&dlg, Qt::Key_Escape);
    // The label and the menu bar get the key too, because the application-wide event filter has to
    // swallow it for children of the dialog as well.
    QTest::keyClick(dlg.StatusText(), Qt::Key_Escape);
    QTest::keyClick(dlg.MenuBar(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(finished);
}

TEST_F(OrlithTest, StatusMessagesOnTheBusFromTheWatchedMeter) {
    // A second endpoint plays the meter. It is opened before OnInitDialog so that it is there when
    // the display posts its request.
    auto meter = tessaly::bus::BusEndpoint::Open();
    ASSERT_TRUE(meter);
    dlg.OnInitDialog();
    // The display asks at start.
    ASSERT_TRUE(Await([&] {
        // Receive takes a message off the queue, so the whole check is made on one message per
        // call.
        auto m = meter->Receive();
        return m && m->name == "Tamrik-UK-NDI-HLQ2" && m->w == 2 && m->l == 0;
    }));
    meter->Post("Tamrik-UK-NDI-HLQ2", 3, 0x13); // meter index 1: not watched
    meter->Post("Tamrik-UK-NDI-HLQ2", 3, 0x04);
    ASSERT_TRUE(Await([&] { return dlg.ShownState() == 4; }));
    // 0x0E comes from the watched index 0, but code 14 has no look, so OnStatusMessage returns
    // before it changes anything.
    meter->Post("Tamrik-UK-NDI-HLQ2", 3, 0x0E); // code 14: dropped
    meter->Post("Tamrik-UK-NDI-HLQ2", 3, 0x05);
    ASSERT_TRUE(Await([&] { return dlg.ShownState() == 5; }));

    // Index 1 stands for port 9768, and the caption's number is 9769 + 1 - 9768 = 2.
    dlg.FollowLocalMeter(1);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("NDI\u00AE Velmora Slave Display No2"));
    meter->Post("Tamrik-UK-NDI-HLQ2", 3, 0x03); // meter index 0 no longer watched
    // 0x11 is index 1 with code 1, which matches the meter now followed.
    meter->Post("Tamrik-UK-NDI-HLQ2", 3, 0x11);
    ASSERT_TRUE(Await([&] { return dlg.ShownState() == 1; }));
}

// Adds a TCP server on the local machine that plays the meter's status server, and a log in place
// of message boxes. Connections are made through the dialog's own controls, so the signal wiring
// of the main window is tested too.
class ConnectionTest : public OrlithTest {
protected:
    void SetUp() override {
        OrlithTest::SetUp();
        // Port 9766 belongs to meter index 9769 - 9766 = 3. The port is fixed, so it must be free
        // on the machine running the tests.
        ASSERT_TRUE(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 9766));
        dlg.OpenConnectDialog();
        // Meter 4 from the port menu, as an operator would.
        dialog().PortMenu()->actions().at(3)->trigger();
    }
    IPDialog& dialog() { return *dlg.ConnectDialog(); }
    // Connects through the dialog and returns the server's side.
    QTcpSocket* ConnectClient() {
        dialog().ConnectButton()->click();
        // Both ends are awaited, as the server may see the connection before the client socket
        // reports it. hasPendingConnections takes nothing, so asking repeatedly is harmless.
        if (!Await([&] { return server.hasPendingConnections() && dlg.ServerConnected(); }))
            return nullptr;
        // The socket is a child of the server and is deleted with it, so tests must not delete it.
        return server.nextPendingConnection();
    }
    QTcpServer server;
    MessageLog log;
};

TEST_F(ConnectionTest, AmLinesDriveTheWindowAndForeignLinesAreIgnored) {
    QTcpSocket* peer = ConnectClient();
    ASSERT_TRUE(peer);
    EXPECT_TRUE(dialog().TickShown());
    // Offsets 3 and 4 of "AM 04x00" hold the code 4. The ACK and the empty lines around it fail
    // the length check.
    peer->write("ACK\r\n\r\nAM 04x00\r\n\r\n");
    ASSERT_TRUE(Await([&] { return dlg.ShownState() == 4; }));
    // Ignored lines, each followed by a line that must be applied after it.
    peer->write("am 03x00\r\n");
    ASSERT_TRUE(Await([&] { return dlg.ShownState() == 3; }));
    // The first line has nine characters instead of eight. 06 and 99 parse but have no look, and
    // the ID line has the right length but the wrong start.
    peer->write("AM 05x000\r\nAM 06x00\r\nAM 99x00\nID 00 01\r\n");
    peer->write("AM 02x00\r\n");
    // TCP keeps the order of the bytes, so once state 2 shows, the lines written before it have
    // been dealt with.
    ASSERT_TRUE(Await([&] { return dlg.ShownState() == 2; }));
    EXPECT_EQ(dlg.ShownState(), 2);
    // With a TCP connection, the bus does not drive the window.
    dlg.OnStatusMessage(3, 0x31);
    EXPECT_EQ(dlg.ShownState(), 2);
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(ConnectionTest, LostConnectionIsReportedOnceWithTheChosenMeter) {
    QTcpSocket* peer = ConnectClient();
    ASSERT_TRUE(peer);
    peer->write("AM 05x00\r\n");
    ASSERT_TRUE(Await([&] { return dlg.ShownState() == 5; }));
    // The client socket reports a remote close through both errorOccurred and disconnected, and
    // both lead to ConnectionLost. The flag cleared on the first call keeps the second one silent.
    peer->close();
    ASSERT_TRUE(Await([&] { return !dlg.ServerConnected(); }));
    QTest::qWait(50); // a second close notification would arrive within this
    // Fatal on failure, because the next lines index the first message.
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].text, QStringLiteral("Connction lost to\n\nNDI VelmoraMeter 4"));
    EXPECT_EQ(log.messages[0].caption, QStringLiteral("Client Disconnected"));
    EXPECT_FALSE(dialog().TickShown());
    EXPECT_TRUE(dialog().ConnectButton()->isEnabled());
    EXPECT_EQ(dlg.ShownState(), 0) << "a meter that is gone never stays in its last state";
    EXPECT_TRUE(dlg.Reconnecting());

    // The same meter again after 5 s, by itself; no second message.
    const auto lostAt = std::chrono::steady_clock::now();
    // Await gives up after five seconds, which is as long as the retry interval itself, so this
    // wait has its own, longer limit.
    const auto deadline = lostAt + std::chrono::seconds(8);
    while (!server.hasPendingConnections() && std::chrono::steady_clock::now() < deadline)
        QTest::qWait(20);
    ASSERT_TRUE(server.hasPendingConnections());
    // Shows that the timer made the attempt and not an immediate retry. The timer was started
    // before lostAt was taken, at least the 50 ms wait earlier, so slightly less than 5000 ms must
    // be accepted.
    EXPECT_GE(std::chrono::steady_clock::now() - lostAt, std::chrono::milliseconds(4800));
    peer = server.nextPendingConnection();
    ASSERT_TRUE(Await([&] { return dlg.ServerConnected(); }));
    // OnSocketConnected stops the timer; left running, it would abort the new connection at its
    // next tick.
    EXPECT_FALSE(dlg.Reconnecting());
    peer->write("AM 04x00\r\n");
    ASSERT_TRUE(Await([&] { return dlg.ShownState() == 4; }));
    EXPECT_EQ(log.messages.size(), 1u);

    // The user's Disconnect ends any retrying; then the bus drives the window again.
    peer->close();
    ASSERT_TRUE(Await([&] { return dlg.Reconnecting(); }));
    // A click on a disabled button does nothing, so this also depends on ShowRetrying having
    // enabled Disconnect while the timer runs.
    dialog().DisconnectButton()->click();
    EXPECT_FALSE(dlg.Reconnecting());
    // Closing the dialog sets the watched meter from port 9766, that is index 3. The message 0x31
    // below needs this: 0x31 >> 4 is 3, and its code is 1.
    dialog().CloseButton()->click();
    dlg.OnStatusMessage(3, 0x31);
    EXPECT_EQ(dlg.ShownState(), 1);
}

TEST_F(ConnectionTest, ClosingTheWindowIsNotALostConnection) {
    QTcpSocket* peer = ConnectClient();
    ASSERT_TRUE(peer);
    dialog().CloseButton()->click();
    // closeEvent clears the connected flag before it aborts the socket, so the resulting
    // disconnected signal finds no live connection to report.
    dlg.close();
    QTest::qWait(50);
    EXPECT_TRUE(log.messages.empty());
    EXPECT_FALSE(dlg.Reconnecting());
}

TEST_F(ConnectionTest, DisconnectShowsNoMessage) {
    QTcpSocket* peer = ConnectClient();
    ASSERT_TRUE(peer);
    dialog().DisconnectButton()->click();
    EXPECT_FALSE(dlg.ServerConnected());
    // The server's side must see the end too, which proves that the socket was really closed and
    // not just the flag cleared.
    ASSERT_TRUE(Await([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.messages.empty());
    EXPECT_TRUE(dialog().ConnectButton()->isEnabled());
    // No retry is running after a wanted disconnect, so nothing enables this button again.
    EXPECT_FALSE(dialog().DisconnectButton()->isEnabled());
}

// Needs no TCP server: the connected look of the dialog is set by hand, and the bus endpoint is
// there to see the requests.
TEST_F(OrlithTest, ConnectionDialogControlsPortMenuAndClosing) {
    auto meter = tessaly::bus::BusEndpoint::Open();
    ASSERT_TRUE(meter);
    dlg.OnInitDialog();
    dlg.OpenConnectDialog();
    IPDialog& d = *dlg.ConnectDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));

    const QList<QAction*> entries = d.PortMenu()->actions();
    // Fatal on failure, because entries up to index 7 are read below.
    ASSERT_EQ(entries.size(), 8);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("9769   (Meter 1)"));
    EXPECT_EQ(entries[7]->text(), QStringLiteral("9762   (Meter 8)"));
    EXPECT_EQ(d.PortButton()->text(), QStringLiteral("9769  (Meter 1)"));
    EXPECT_EQ(d.AddressField(0)->text(), QStringLiteral("127"));
    EXPECT_EQ(d.AddressField(3)->text(), QStringLiteral("1"));

    // Not connected: everything but Disconnect.
    EXPECT_TRUE(d.PortButton()->isEnabled());
    EXPECT_TRUE(d.AddressField(0)->isEnabled());
    EXPECT_TRUE(d.ConnectButton()->isEnabled());
    EXPECT_FALSE(d.DisconnectButton()->isEnabled());
    EXPECT_FALSE(d.TickShown());
    // Switches the controls without a connection. The main window's own flag stays false, which
    // the request after closing depends on.
    d.UpdateConnectionControls(true);
    EXPECT_FALSE(d.PortButton()->isEnabled());
    EXPECT_FALSE(d.AddressField(2)->isEnabled());
    EXPECT_FALSE(d.ConnectButton()->isEnabled());
    EXPECT_TRUE(d.DisconnectButton()->isEnabled());
    EXPECT_TRUE(d.TickShown());
    // Back to the unconnected look, since the port menu and the address fields are used next.
    d.UpdateConnectionControls(false);

    entries[3]->trigger();
    EXPECT_EQ(d.m_port, 9766);
    EXPECT_EQ(d.m_meterIndex, 3);
    EXPECT_EQ(d.PortButton()->text(), QStringLiteral("9766  (Meter 4)"));

    // Typing an address, then Enter: taken over, and the dialog stays open.
    d.AddressField(0)->setFocus();
    // Selecting the old 127 makes the typed digits replace it. The other three fields keep their
    // values, which gives 10.0.0.1.
    d.AddressField(0)->selectAll();
    QTest::keyClicks(d.AddressField(0), QStringLiteral("10"));
    QTest::keyClick(d.AddressField(0), Qt::Key_Return);
    EXPECT_EQ(d.m_addressText, QStringLiteral("10.0.0.1"));
    EXPECT_TRUE(d.isVisible());

    // Empties the queue first; the request posted by OnInitDialog would otherwise satisfy the wait
    // below, even if closing the dialog sent nothing.
    while (meter->Receive()) {
    } // the start request
    d.CloseButton()->click();
    EXPECT_FALSE(d.isVisible());
    // Closing takes over the chosen port: 9769 + 1 - 9766 = 4 in the caption, and index 3 for the
    // bus.
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("NDI\u00AE Velmora Slave Display No4"));
    EXPECT_EQ(dlg.WatchedMeter(), 3);
    // Closed without a connection: the meters are asked again.
    ASSERT_TRUE(Await([&] {
        auto m = meter->Receive();
        return m && m->w == 2 && m->l == 0;
    }));

    // Reopened: the values of this run are back.
    dlg.OpenConnectDialog();
    EXPECT_EQ(d.PortButton()->text(), QStringLiteral("9766  (Meter 4)"));
    EXPECT_EQ(d.AddressField(0)->text(), QStringLiteral("10"));
}

} // namespace
