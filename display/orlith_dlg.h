// SPDX-License-Identifier: Apache-2.0
// COrlithDlg: the display's main window. It fills itself with the colour and text of the
// state of one meter, learned over TCP from a meter's status server or, without a
// connection, from the meters' announcements on the local bus.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QTcpSocket>
#include <QTimer>
#include <array>
#include <memory>
#include <span>

#include "common/line_assembler.h"

class QLabel;
class QMenuBar;
class QSocketNotifier;

namespace tessaly::bus {
class BusEndpoint;
}

namespace tessaly::display {

class IPDialog;

class COrlithDlg : public QDialog {
    Q_OBJECT
public:
    explicit COrlithDlg(QWidget* parent = nullptr);
    ~COrlithDlg() override;

    // Opens the local bus and asks the meters for their states.
    void OnInitDialog();

    // Codes outside 0..5 are ignored: the window keeps its last state.
    void ApplyAlertState(int code);
    void OnStatusMessage(int64_t w, int64_t l);

    // Follows local meter index (0..7) as if chosen in the dialog.
    void FollowLocalMeter(int meterIndex);
    // Connects as the dialog's Connect would, after setting address and port.
    void ConnectTo(const std::array<int, 4>& address, int port);

    // Opens the connection dialog window-modally; the window keeps running meanwhile.
    void OpenConnectDialog();
    void ShowAbout();
    void ToggleFullScreen();
    // Closes the socket and the window (signals, end of run).
    void Shutdown();

    int ShownState() const { return m_shownState; }
    bool TextMode() const { return m_textMode; }
    bool ServerConnected() const { return m_serverConnected; }
    int WatchedMeter() const { return m_watchedMeter; }
    const QFont& SmallFont() const { return m_smallFont; }
    const QFont& BigFont() const { return m_bigFont; }
    QLabel* StatusText() const { return m_statusText; }
    QMenuBar* MenuBar() const { return m_menuBar; }
    IPDialog* ConnectDialog() const { return m_connectDialog; }
    bool Reconnecting() const { return m_reconnectTimer.isActive(); }

    // After a lost connection: a new attempt this often until one succeeds or the user
    // disconnects or chooses another meter.
    static constexpr int kReconnectIntervalMs = 5000;
    // Meters repeat their state on the bus every second; a followed meter unheard for
    // this long has gone (a killed one cannot say so) and is shown as state 0.
    static constexpr int kBusSilenceMs = 3000;

signals:
    void stateApplied(int code);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void LayOut();
    void OnSize(int cx, int cy);
    void SetStatusColours(const QColor& background);
    void PostStateRequest();
    void OnBusReadable();
    void OnBusSilence();
    void Connect();
    void TryConnect();
    void Disconnect();
    // Ends the connection and any retrying without reporting a loss.
    void CloseQuietly();
    void ShowRetrying();
    void OnSocketConnected();
    void OnSocketError(QAbstractSocket::SocketError error);
    void OnReceive();
    void ProcessServerLine(std::span<char> line);
    void ConnectionLost();
    void OnConnectDialogClosed();

    QMenuBar* m_menuBar;
    QLabel* m_statusText;
    QFont m_smallFont;
    QFont m_bigFont;
    int m_shownState = 0;
    int m_previousState = 0;
    bool m_textMode = true;

    int m_watchedMeter = 0;
    IPDialog* m_connectDialog;
    LineAssembler m_lineAssembler;
    bool m_serverConnected = false;
    QTcpSocket m_socket;
    QTimer m_reconnectTimer;
    QString m_retryAddress; // the meter looked for after a loss
    int m_retryPort = 0;

    std::unique_ptr<bus::BusEndpoint> m_bus;
    std::unique_ptr<QSocketNotifier> m_busNotifier;
    QTimer m_busSilenceTimer;
    bool m_anyStateShown = false;
};

} // namespace tessaly::display
