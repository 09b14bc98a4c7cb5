// SPDX-License-Identifier: Apache-2.0
// IPDialog: the connection dialog. It only holds what was entered and shows the connection
// state; the main window owns the socket and answers its two requests.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace tessaly::display {

class IPDialog : public QDialog {
    Q_OBJECT
public:
    explicit IPDialog(QWidget* parent = nullptr);

    // Everything entered lives as long as this object, i.e. for the run.
    QString m_addressText = QStringLiteral("127.0.0.1");
    uint32_t m_addressValue = 0x7F000001;
    int m_port = 9769;
    int m_meterIndex = 0;

    // What opening the dialog does: the port menu, the caption, the address fields and the
    // controls for the given connection state.
    void Prepare(bool connected);
    void UpdateConnectionControls(bool connected);
    // A port menu entry (0..7) was chosen.
    void ChoosePort(int index);
    // Sets address and port as if entered (command line).
    void SetTarget(const std::array<int, 4>& address, int port);

    QLineEdit* AddressField(int i) const { return m_addressFields[static_cast<size_t>(i)]; }
    QToolButton* PortButton() const { return m_portButton; }
    QMenu* PortMenu() const { return m_portMenu; }
    QPushButton* ConnectButton() const { return m_connectButton; }
    QPushButton* DisconnectButton() const { return m_disconnectButton; }
    QPushButton* CloseButton() const { return m_closeButton; }
    bool TickShown() const { return m_tickShown; }

signals:
    void connectRequested();
    void disconnectRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ReadAddressFields();
    void WriteAddressFields();

    std::array<QLineEdit*, 4> m_addressFields{};
    QToolButton* m_portButton;
    QMenu* m_portMenu;
    QPushButton* m_connectButton;
    QPushButton* m_disconnectButton;
    QLabel* m_statusPicture;
    QPushButton* m_closeButton;
    bool m_tickShown = false;
};

} // namespace tessaly::display
