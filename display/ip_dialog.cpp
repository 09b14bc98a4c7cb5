// SPDX-License-Identifier: Apache-2.0
#include "display/ip_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include "common/protocol_lines.h"
#include "display/presentation.h"

namespace tessaly::display {
namespace {

// Builds the dialog and keeps the address in step between the four fields and one 32-bit value.
// Typing flows from the fields to the value through ReadAddressFields; Prepare, ChoosePort and
// SetTarget flow the other way through WriteAddressFields. The Connect and Disconnect buttons only
// emit signals, and the picture and enabled controls change when UpdateConnectionControls is
// called. The port menu is empty until Prepare has run, so that call comes before showing the
// dialog.
QPixmap StatusPixmap(bool tick) {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tick ? QColor(0, 160, 0) : QColor(210, 0, 0), 4, Qt::SolidLine,
                        Qt::RoundCap, Qt::RoundJoin));
    if (tick) {
        painter.drawPolyline(QPolygon({QPoint(4, 13), QPoint(10, 19), QPoint(20, 5)}));
    } else {
        painter.drawLine(5, 5, 19, 19);
        painter.drawLine(19, 5, 5, 19);
    }
    return pixmap;
}

} // namespace

IPDialog::IPDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Set remote IP address & port"));
    auto* grid = new QGridLayout(this);

    auto* address = new QHBoxLayout;
    for (size_t i = 0; i < 4; ++i) {
        auto* field = new QLineEdit(this);
        field->setValidator(new QIntValidator(0, 255, field));
        field->setMaxLength(3);
        field->setFixedWidth(40);
        field->setAlignment(Qt::AlignCenter);
        // textEdited fires for the user's typing but not for setText. With textChanged,
        // WriteAddressFields would trigger a read after its first field and take old values from
        // the others.
        connect(field, &QLineEdit::textEdited, this, &IPDialog::ReadAddressFields);
        m_addressFields[i] = field;
        address->addWidget(field);
        if (i < 3) address->addWidget(new QLabel(QStringLiteral("."), this));
    }
    grid->addLayout(address, 0, 0, 1, 2);

    m_portButton = new QToolButton(this);
    m_portButton->setText(QStringLiteral("Port Number"));
    m_portButton->setPopupMode(QToolButton::MenuButtonPopup);
    m_portMenu = new QMenu(QStringLiteral("Port Menu"), this);
    m_portButton->setMenu(m_portMenu);
    grid->addWidget(m_portButton, 1, 0, 1, 2);

    m_connectButton = new QPushButton(QStringLiteral("Connect"), this);
    m_disconnectButton = new QPushButton(QStringLiteral("Disconnect"), this);
    grid->addWidget(m_connectButton, 2, 0);
    grid->addWidget(m_disconnectButton, 2, 1);
    connect(m_connectButton, &QPushButton::clicked, this, &IPDialog::connectRequested);
    connect(m_disconnectButton, &QPushButton::clicked, this, &IPDialog::disconnectRequested);

    m_statusPicture = new QLabel(this);
    grid->addWidget(m_statusPicture, 3, 0);
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setDefault(true);
    grid->addWidget(m_closeButton, 3, 1);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

void IPDialog::Prepare(bool connected) {
    // Prepare may run each time the dialog opens; without clearing, the entries would pile up.
    m_portMenu->clear();
    for (int i = 0; i < kStatusPortCount; ++i) {
        QAction* entry = m_portMenu->addAction(QString::fromStdString(PortMenuEntry(i)));
        // The index is captured by value, because the loop variable is gone when an entry is
        // chosen.
        connect(entry, &QAction::triggered, this, [this, i] { ChoosePort(i); });
    }
    m_portButton->setText(QString::fromStdString(PortCaption(m_port)));
    WriteAddressFields();
    UpdateConnectionControls(connected);
}

void IPDialog::UpdateConnectionControls(bool connected) {
    // Address and port are locked while connected, so what the dialog shows cannot drift from the
    // target in use.
    m_portButton->setEnabled(!connected);
    for (QLineEdit* field : m_addressFields)
        field->setEnabled(!connected);
    m_connectButton->setEnabled(!connected);
    m_disconnectButton->setEnabled(connected);
    m_statusPicture->setPixmap(StatusPixmap(connected));
    // Lets TickShown report the state without comparing pictures.
    m_tickShown = connected;
}

void IPDialog::ChoosePort(int index) {
    // An index outside the menu leaves port, caption and fields untouched.
    if (index < 0 || index >= kStatusPortCount) return;
    m_meterIndex = index;
    // Ports count down from the first one, so index 2 gives 9767.
    m_port = StatusPortForIndex(index);
    m_portButton->setText(QString::fromStdString(PortCaption(m_port)));
    WriteAddressFields();
}

void IPDialog::SetTarget(const std::array<int, 4>& address, int port) {
    m_addressValue = 0;
    // Each part must be 0 to 255, since a larger one would spill into its neighbour's byte. 127,
    // 0, 0, 1 gives 0x7F000001.
    for (int part : address)
        m_addressValue = (m_addressValue << 8) | uint32_t(part);
    m_addressText = QStringLiteral("%1.%2.%3.%4")
                        .arg(address[0])
                        .arg(address[1])
                        .arg(address[2])
                        .arg(address[3]);
    m_port = port;
    // Keeps the index matched to the port, as ChoosePort does in the other direction.
    m_meterIndex = MeterIndexForPort(port);
    WriteAddressFields();
}

void IPDialog::keyPressEvent(QKeyEvent* event) {
    // Enter only takes over what was typed; the dialog stays open.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        ReadAddressFields();
        // The key is not passed on, because QDialog would answer it by pressing the default
        // button, Close.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void IPDialog::ReadAddressFields() {
    uint32_t value = 0;
    // The first field ends up in the top byte: 10, 0, 0, 1 gives 0x0A000001. An empty field
    // converts to 0.
    for (QLineEdit* field : m_addressFields)
        value = (value << 8) | uint32_t(field->text().toUInt() & 255);
    m_addressValue = value;
    // Built from the number and not from the typed text, so "010" appears as 10.
    m_addressText = QStringLiteral("%1.%2.%3.%4")
                        .arg(value >> 24)
                        .arg((value >> 16) & 255)
                        .arg((value >> 8) & 255)
                        .arg(value & 255);
}

void IPDialog::WriteAddressFields() {
    // The shift runs 24, 16, 8, 0, so field 0 shows the top byte.
    for (size_t i = 0; i < 4; ++i)
        m_addressFields[i]->setText(QString::number((m_addressValue >> (24 - 8 * i)) & 255));
}

} // namespace tessaly::display
