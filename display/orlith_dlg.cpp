// SPDX-License-Identifier: Apache-2.0
#include "display/orlith_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <algorithm>

#include "common/alert_state.h"
#include "common/bus_messages.h"
#include "common/protocol_lines.h"
#include "common/version.h"
#include "display/display_icon.h"
#include "display/ip_dialog.h"
#include "display/presentation.h"
#include "draw/meter_pictures.h"
#include "meter/ui/message_box.h"
#include "platform/bus/bus.h"

namespace tessaly::display {
namespace {

// `height` is the font's cell height, ascent plus descent (what a positive height asks of
// the original platform), not its em size: a heavy face's cell is about 1.4 em. Faces
// other than the original may run wider, so the size is also capped where the widest of
// the face's state texts would no longer fit into `width` (0: no cap).
QFont MakeFont(bool big, int height, int width = 0) {
    // Without the original faces: Liberation Sans has Arial's widths; fontconfig finds
    // DejaVu Sans when even that is missing.
    QFont font;
    font.setFamilies(
        big ? QStringList{QStringLiteral("Arial Black"), QStringLiteral("Liberation Sans")}
            : QStringList{QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(big ? QFont::Black : QFont::ExtraLight);
    const int wanted = std::max(1, height);
    auto fits = [&](int pixels) {
        font.setPixelSize(pixels);
        const QFontMetrics metrics(font);
        if (metrics.ascent() + metrics.descent() > wanted) return false;
        if (width <= 0) return true;
        for (int code = 0; code <= 5; ++code) {
            const auto look = LookForState(code);
            if (look->bigFont == big &&
                metrics.horizontalAdvance(
                    QString::fromUtf8(look->text.data(), qsizetype(look->text.size()))) > width)
                return false;
        }
        return true;
    };
    // Metrics are not exactly proportional to the size: step from a guess.
    font.setPixelSize(wanted);
    const QFontMetrics first(font);
    int pixels =
        std::max(1, int(int64_t(wanted) * wanted / std::max(1, first.ascent() + first.descent())));
    while (pixels > 1 && !fits(pixels))
        --pixels;
    while (fits(pixels + 1))
        ++pixels;
    font.setPixelSize(pixels);
    return font;
}

QColor ToColor(Rgb rgb) {
    return QColor(rgb.r, rgb.g, rgb.b);
}

QIcon MakeIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    meter::PaintIconShapes(painter, DisplayIconShapes(), 32);
    return QIcon(pixmap);
}

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

COrlithDlg::COrlithDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(Text(WindowCaption(kFirstStatusPort)));
    setWindowIcon(MakeIcon());
    setMinimumSize(kMinWindowWidth, kMinWindowHeight);
    setSizeGripEnabled(false);

    // Window managers give no access to a system menu, so the commands sit in our own.
    m_menuBar = new QMenuBar(this);
    QMenu* menu = m_menuBar->addMenu(QStringLiteral("&Orlith"));
    QAction* connectAction = menu->addAction(QStringLiteral("Connect to remote NDI Velmora Meter"));
    connect(connectAction, &QAction::triggered, this, &COrlithDlg::OpenConnectDialog);
    QAction* fullScreen = menu->addAction(QStringLiteral("Full screen"));
    fullScreen->setShortcut(QKeySequence(Qt::Key_F11));
    fullScreen->setShortcutContext(Qt::WindowShortcut);
    connect(fullScreen, &QAction::triggered, this, &COrlithDlg::ToggleFullScreen);
    addAction(fullScreen); // keeps F11 working while the menu bar is hidden
    menu->addSeparator();
    QAction* about = menu->addAction(QStringLiteral("&About Orlith..."));
    connect(about, &QAction::triggered, this, &COrlithDlg::ShowAbout);

    m_statusText = new QLabel(QStringLiteral("Velmora Display"), this);
    m_statusText->setAlignment(Qt::AlignCenter);
    m_statusText->setAutoFillBackground(true);
    m_smallFont = MakeFont(false, kStartSmallFontHeight);
    m_bigFont = MakeFont(true, kStartBigFontHeight);
    m_statusText->setFont(m_smallFont);
    SetStatusColours(ToColor(kStartBackground));

    m_connectDialog = new IPDialog(this);
    m_connectDialog->setWindowModality(Qt::WindowModal);
    connect(m_connectDialog, &IPDialog::connectRequested, this, &COrlithDlg::Connect);
    connect(m_connectDialog, &IPDialog::disconnectRequested, this, &COrlithDlg::Disconnect);
    connect(m_connectDialog, &QDialog::finished, this, &COrlithDlg::OnConnectDialogClosed);

    connect(&m_socket, &QTcpSocket::connected, this, &COrlithDlg::OnSocketConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &COrlithDlg::OnReceive);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &COrlithDlg::OnSocketError);
    connect(&m_socket, &QTcpSocket::disconnected, this, &COrlithDlg::ConnectionLost);
    // After a loss the display tries the same meter again by itself.
    m_reconnectTimer.setTimerType(Qt::PreciseTimer);
    m_reconnectTimer.setInterval(kReconnectIntervalMs);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &COrlithDlg::TryConnect);
    m_busSilenceTimer.setTimerType(Qt::PreciseTimer);
    m_busSilenceTimer.setSingleShot(true);
    m_busSilenceTimer.setInterval(kBusSilenceMs);
    connect(&m_busSilenceTimer, &QTimer::timeout, this, &COrlithDlg::OnBusSilence);

    qApp->installEventFilter(this);
    resize(640, 240);
}

COrlithDlg::~COrlithDlg() {
    qApp->removeEventFilter(this);
    m_socket.disconnect(this);
    m_socket.abort();
}

void COrlithDlg::OnInitDialog() {
    m_bus = bus::BusEndpoint::Open();
    if (m_bus) {
        m_busNotifier = std::make_unique<QSocketNotifier>(m_bus->Fd(), QSocketNotifier::Read);
        connect(m_busNotifier.get(), &QSocketNotifier::activated, this, &COrlithDlg::OnBusReadable);
    }
    PostStateRequest();
}

void COrlithDlg::ApplyAlertState(int code) {
    const auto look = LookForState(code);
    if (!look) return;
    m_previousState = m_shownState;
    m_shownState = code;
    m_anyStateShown = true;
    if (code != 0 && m_previousState == 0) m_statusText->setFont(m_bigFont);
    if (code == 0 && m_previousState != 0) m_statusText->setFont(m_smallFont);
    SetStatusColours(ToColor(look->background));
    if (m_textMode) m_statusText->setText(Text(look->text));
    emit stateApplied(code);
}

void COrlithDlg::SetStatusColours(const QColor& background) {
    QPalette palette = m_statusText->palette();
    palette.setColor(QPalette::Window, background);
    const auto look = LookForState(m_shownState);
    palette.setColor(QPalette::WindowText, ToColor(look->textColour));
    m_statusText->setPalette(palette);
    QPalette own = this->palette();
    own.setColor(QPalette::Window, background);
    setPalette(own);
}

void COrlithDlg::OnStatusMessage(int64_t w, int64_t l) {
    const auto code = StateFromStatusMessage(w, l, m_serverConnected, m_watchedMeter);
    if (!code || !LookForState(*code)) return;
    m_busSilenceTimer.start();
    // The meter's repeats of an unchanged state change nothing.
    if (m_anyStateShown && *code == m_shownState) return;
    ApplyAlertState(*code);
}

void COrlithDlg::OnBusSilence() {
    // A TCP connection speaks for itself, and tells of its own loss.
    if (m_serverConnected) return;
    if (m_shownState != 0) ApplyAlertState(0);
}

void COrlithDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayOut();
}

void COrlithDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // From the first show: the status area must not cover the menu bar.
    LayOut();
}

void COrlithDlg::LayOut() {
    // Whether the bar shows once the window does: before the first show no child is
    // visible yet.
    const int top = m_menuBar->isVisibleTo(this) ? m_menuBar->sizeHint().height() : 0;
    m_menuBar->setGeometry(0, 0, width(), top);
    OnSize(width(), height() - top);
}

void COrlithDlg::OnSize(int cx, int cy) {
    const int top = height() - cy;
    m_statusText->setGeometry(0, top, cx, cy);
    const SizeRule rule = SizeForArea(cx, cy);
    if (!rule.textMode) {
        if (m_textMode) m_statusText->setText(QString());
        m_textMode = false;
        return;
    }
    m_textMode = true;
    // A little room at each side, so that no text pixel touches the edges.
    const int textWidth = cx - 4;
    m_smallFont = MakeFont(false, rule.smallFontHeight, textWidth);
    m_bigFont = MakeFont(true, rule.bigFontHeight, textWidth);
    m_statusText->setFont(m_shownState == 0 ? m_smallFont : m_bigFont);
    m_statusText->setText(Text(LookForState(m_shownState)->text));
}

bool COrlithDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Escape never closes the display, whichever of its controls has the focus.
        QWidget* target = qobject_cast<QWidget*>(watched);
        if (target && (target == this || isAncestorOf(target)) &&
            !m_connectDialog->isAncestorOf(target) && target != m_connectDialog)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void COrlithDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void COrlithDlg::closeEvent(QCloseEvent* event) {
    // Closing is not a lost connection.
    CloseQuietly();
    QDialog::closeEvent(event);
}

void COrlithDlg::CloseQuietly() {
    m_reconnectTimer.stop();
    m_serverConnected = false;
    m_socket.abort();
}

void COrlithDlg::ToggleFullScreen() {
    if (isFullScreen()) {
        m_menuBar->show();
        showNormal();
    } else {
        // A wall screen shows the colour alone; F11 brings the menu back.
        m_menuBar->hide();
        showFullScreen();
    }
    LayOut();
}

void COrlithDlg::Shutdown() {
    CloseQuietly();
    done(QDialog::Accepted);
}

void COrlithDlg::PostStateRequest() {
    if (m_bus) m_bus->Post(kStatusMessageName, kBusRequest, 0);
}

void COrlithDlg::OnBusReadable() {
    // Bounded, so a flood cannot starve the window; the notifier fires again for the rest.
    for (int i = 0; i < 64 && m_bus; ++i) {
        auto message = m_bus->Receive();
        if (!message) break;
        if (message->name == kStatusMessageName) OnStatusMessage(message->w, message->l);
    }
}

void COrlithDlg::FollowLocalMeter(int meterIndex) {
    m_connectDialog->ChoosePort(meterIndex);
    m_watchedMeter = MeterIndexForPort(m_connectDialog->m_port);
    setWindowTitle(Text(WindowCaption(m_connectDialog->m_port)));
}

void COrlithDlg::ConnectTo(const std::array<int, 4>& address, int port) {
    m_connectDialog->SetTarget(address, port);
    m_watchedMeter = MeterIndexForPort(port);
    setWindowTitle(Text(WindowCaption(port)));
    Connect();
}

void COrlithDlg::OpenConnectDialog() {
    m_connectDialog->Prepare(m_serverConnected);
    ShowRetrying();
    m_connectDialog->open();
}

void COrlithDlg::ShowRetrying() {
    // Disconnect is how the user stops the display looking for a lost meter.
    if (m_reconnectTimer.isActive()) m_connectDialog->DisconnectButton()->setEnabled(true);
}

void COrlithDlg::OnConnectDialogClosed() {
    // Another meter chosen: the lost one is no longer looked for.
    if (m_connectDialog->m_addressText != m_retryAddress || m_connectDialog->m_port != m_retryPort)
        m_reconnectTimer.stop();
    if (!m_serverConnected) PostStateRequest();
    m_watchedMeter = MeterIndexForPort(m_connectDialog->m_port);
    setWindowTitle(Text(WindowCaption(m_connectDialog->m_port)));
}

void COrlithDlg::Connect() {
    // A new choice of the user ends any retrying of the last one.
    m_reconnectTimer.stop();
    TryConnect();
}

void COrlithDlg::TryConnect() {
    m_socket.abort();
    m_serverConnected = false;
    m_lineAssembler.Reset();
    m_socket.connectToHost(m_connectDialog->m_addressText, quint16(m_connectDialog->m_port));
}

void COrlithDlg::Disconnect() {
    // First, so the close below is not taken for a lost connection.
    CloseQuietly();
    m_connectDialog->UpdateConnectionControls(false);
}

void COrlithDlg::OnSocketConnected() {
    m_reconnectTimer.stop();
    m_serverConnected = true;
    m_connectDialog->UpdateConnectionControls(true);
}

void COrlithDlg::OnSocketError(QAbstractSocket::SocketError) {
    // A failed attempt shows nothing; a break of a live connection is a lost connection.
    if (m_serverConnected) {
        ConnectionLost();
        return;
    }
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        m_socket.abort();
        m_connectDialog->UpdateConnectionControls(false);
    }
}

void COrlithDlg::OnReceive() {
    char buffer[1024];
    while (m_socket.bytesAvailable() > 0) {
        const qint64 n = m_socket.read(buffer, sizeof buffer);
        if (n <= 0) return;
        m_lineAssembler.Feed(std::string_view(buffer, size_t(n)),
                             [this](std::span<char> line) { ProcessServerLine(line); });
    }
}

void COrlithDlg::ProcessServerLine(std::span<char> line) {
    if (auto code = display::ProcessServerLine(line)) ApplyAlertState(*code);
}

void COrlithDlg::ConnectionLost() {
    // Cleared before the box, whose event loop may deliver the close a second time.
    const bool wasConnected = m_serverConnected;
    m_serverConnected = false;
    m_socket.abort();
    m_connectDialog->UpdateConnectionControls(false);
    if (!wasConnected) return;
    // A meter that is gone must never stay green: show state 0's look at once, and
    // look for the meter again while the message waits to be read.
    ApplyAlertState(0);
    m_retryAddress = m_connectDialog->m_addressText;
    m_retryPort = m_connectDialog->m_port;
    m_reconnectTimer.start();
    ShowRetrying();
    meter::ShowMessage(this, Text(ConnectionLostText(m_connectDialog->m_meterIndex)),
                       Text(kConnectionLostCaption));
}

void COrlithDlg::ShowAbout() {
    QDialog box(this);
    box.setWindowTitle(QStringLiteral("About NDI\u00AE Velmora Display"));
    auto* layout = new QVBoxLayout(&box);
    auto* logo = new QLabel(&box);
    logo->setPixmap(windowIcon().pixmap(32, 32));
    layout->addWidget(logo);
    layout->addWidget(new QLabel(QStringLiteral("NDI\u00AE VelmoraDisplay v%1, %2, x%3")
                                     .arg(QStringLiteral(TESSALY_VERSION))
                                     .arg(QStringLiteral("Oct-2021"))
                                     .arg(64),
                                 &box));
    layout->addWidget(new QLabel(QStringLiteral("Part of the Tessaly project."), &box));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    box.exec();
}

} // namespace tessaly::display
