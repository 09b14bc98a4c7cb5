// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/audio_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QValidator>
#include <QWindow>
#include <algorithm>

#include "draw/meter_pictures.h"
#include "meter/outputs/relay_board.h"
#include "meter/outputs/sound_outputs.h"
#include "meter/ui/dialog_units.h"
#include "platform/wave/wave_out.h"

namespace tessaly::meter {

// The limit of a classic edit control: it stops the operator from typing or pasting
// beyond the limit (a paste is cut to what fits), yet a longer text put in by the
// program is shown whole and can be shortened. A maximum length would cut the
// program's text as soon as it is shown (the numbered default ident is 30 characters).
class TypingLimit : public QValidator {
public:
    TypingLimit(int limit, QObject* parent) : QValidator(parent), m_limit(limit) {}

    // The text before the next change; kept up to date by the edit's owner.
    void SetPrevious(const QString& text) { m_previous = text; }

    State validate(QString& input, int& pos) const override {
        if (input.size() <= m_limit) return Acceptable;
        // The change replaced the part between a common prefix and a common suffix.
        const qsizetype common = std::min(input.size(), m_previous.size());
        qsizetype prefix = 0;
        while (prefix < common && input[prefix] == m_previous[prefix])
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < common - prefix &&
               input[input.size() - 1 - suffix] == m_previous[m_previous.size() - 1 - suffix])
            ++suffix;
        const qsizetype inserted = input.size() - prefix - suffix;
        if (inserted == 0) return Acceptable; // only deleted
        const qsizetype room = std::max<qsizetype>(0, m_limit - prefix - suffix);
        const qsizetype take = std::min(room, inserted);
        QString limited = input.left(prefix + take) + input.right(suffix);
        if (limited == m_previous) return Invalid; // nothing fits: the key is refused
        input = limited;
        pos = int(prefix + take);
        return Acceptable;
    }

private:
    int m_limit;
    QString m_previous;
};

AudioSettings::AudioSettings(SoundOutputs& outputs, QString& identText, RelayBoard& relay,
                             QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_outputs(outputs), m_identText(identText), m_relay(relay) {
    setWindowTitle(QStringLiteral("Velmora alerts - output device settings"));
    setModal(true);
    setFont(DialogUnits::DialogFont());
    const DialogUnits units(font());
    setFixedSize(units.X(309), units.Y(66));

    // Row 1.
    m_alertsOnMainBox = new QCheckBox(QStringLiteral("Alerts on Main device"), this);
    m_alertsOnMainBox->setGeometry(units.Rect(7, 8, 95, 10));
    m_mainList = new QComboBox(this);
    m_mainList->setGeometry(units.Rect(105, 7, 126, 12));
    m_findRelay = new QPushButton(QStringLiteral("Find Relay"), this);
    m_findRelay->setGeometry(units.Rect(237, 6, 50, 14));
    m_relayPicture = new QLabel(this);
    m_relayPicture->setGeometry(units.Rect(292, 6, 12, 14));
    m_relayPicture->setAlignment(Qt::AlignCenter);

    // Row 2.
    m_alertsOnAuxBox = new QCheckBox(QStringLiteral("Alerts on Aux output"), this);
    m_alertsOnAuxBox->setGeometry(units.Rect(7, 27, 95, 10));
    m_alertsOnAuxBox->setEnabled(false);
    m_auxList = new QComboBox(this);
    m_auxList->setGeometry(units.Rect(105, 26, 126, 12));
    m_swapBox = new QCheckBox(QStringLiteral("Swap ChA / ChB"), this);
    m_swapBox->setGeometry(units.Rect(237, 27, 68, 10));

    // Row 3.
    m_identOutputBox = new QCheckBox(QStringLiteral("NDI output - text ident"), this);
    m_identOutputBox->setGeometry(units.Rect(7, 46, 95, 10));
    m_identEdit = new QLineEdit(this);
    m_identEdit->setGeometry(units.Rect(105, 45, 126, 13));
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setGeometry(units.Rect(237, 44, 50, 14));
    m_ok->setDefault(true);

    m_identLimit = new TypingLimit(kIdentMaxChars, this);
    m_identEdit->setValidator(m_identLimit);

    OnInitDialog();

    // Connected after initialisation: only the operator's changes run the handlers.
    connect(m_mainList, &QComboBox::currentIndexChanged, this,
            [this](int index) { OnDeviceChosen(Output::Main, m_mainList, index); });
    connect(m_auxList, &QComboBox::currentIndexChanged, this,
            [this](int index) { OnDeviceChosen(Output::Aux, m_auxList, index); });
    for (QCheckBox* box : {m_alertsOnMainBox, m_alertsOnAuxBox, m_identOutputBox})
        connect(box, &QCheckBox::clicked, this, &AudioSettings::OnCheckBoxClicked);
    connect(m_swapBox, &QCheckBox::clicked, this, &AudioSettings::OnSwapClicked);
    connect(m_identEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_identLimit->SetPrevious(text);
        m_identText = text;
    });
    connect(m_findRelay, &QPushButton::clicked, this, &AudioSettings::OnFindRelay);
    connect(m_ok, &QPushButton::clicked, this, &AudioSettings::OnOk);
}

AudioSettings::~AudioSettings() {
    if (QWindow* window = windowHandle()) window->removeEventFilter(this);
}

void AudioSettings::OnInitDialog() {
    OutputSettings& settings = m_outputs.m_settings;
    FillDeviceLists();

    m_alertsOnMainBox->setChecked(settings.m_alertsOnMain.load() != 0);
    m_alertsOnAuxBox->setChecked(settings.m_alertsOnAux.load() != 0);
    m_identOutputBox->setChecked(settings.m_identOutputOn != 0);
    m_swapBox->setChecked(settings.m_swapRelayChannels != 0);

    m_identLimit->SetPrevious(m_identText);
    m_identEdit->setText(m_identText);

    // A board that no longer answers counts as not open, so the alert states stop
    // switching it until it is found again.
    const bool found = m_relay.QueryStatus() == 1;
    settings.m_relayFound = found ? 1 : 0;
    ShowRelayPicture(found);
}

void AudioSettings::FillDeviceLists() {
    OutputSettings& settings = m_outputs.m_settings;
    const int count = std::clamp(wave::WaveOutGetNumDevs(), 0, 255);
    for (QComboBox* list : {m_mainList, m_auxList}) {
        list->clear();
        list->addItem(QStringLiteral("None"), kDeviceNone);
        list->addItem(QStringLiteral("Default Playback device"), kDeviceDefault);
    }
    // A device that cannot be asked for its name (gone meanwhile) is left out. Each entry
    // carries its own code, so the entries after it still open the device they name.
    for (int n = 0; n < count && kFirstDeviceCode + n <= 255; ++n) {
        const std::string name = wave::WaveOutDeviceName(n);
        if (name.empty()) continue;
        for (QComboBox* list : {m_mainList, m_auxList})
            list->addItem(QString::fromStdString(name), kFirstDeviceCode + n);
    }
    // Codes made for another set of devices would name the wrong ones: the lists then
    // show no choice and the codes stay until the operator picks.
    const bool sameDevices = count == settings.m_waveDeviceCount;
    m_mainList->setCurrentIndex(sameDevices ? m_mainList->findData(int(settings.m_mainDevice))
                                            : -1);
    m_auxList->setCurrentIndex(sameDevices ? m_auxList->findData(int(settings.m_auxDevice)) : -1);
    settings.m_waveDeviceCount = uint8_t(count);
}

void AudioSettings::OnDeviceChosen(Output output, QComboBox* list, int index) {
    if (index < 0) return;
    const int code = list->itemData(index).toInt();
    if (m_outputs.SelectOutputDevice(output, code) == kDeviceNone && index != 0) {
        // The device did not open (its message has been shown): back to "None".
        const QSignalBlocker quiet(list);
        list->setCurrentIndex(0);
    }
}

void AudioSettings::OnCheckBoxClicked() {
    OutputSettings& settings = m_outputs.m_settings;
    const QObject* clicked = sender();
    if (clicked == m_alertsOnMainBox)
        settings.m_alertsOnMain = m_alertsOnMainBox->isChecked() ? 1 : 0;
    else if (clicked == m_alertsOnAuxBox)
        settings.m_alertsOnAux = m_alertsOnAuxBox->isChecked() ? 1 : 0;
    else if (clicked == m_identOutputBox)
        settings.m_identOutputOn = m_identOutputBox->isChecked() ? 1 : 0;
}

void AudioSettings::OnSwapClicked() {
    OutputSettings& settings = m_outputs.m_settings;
    const bool swapped = m_swapBox->isChecked();
    settings.m_relayChannelA = swapped ? 2 : 1;
    settings.m_relayChannelB = swapped ? 1 : 2;
    settings.m_swapRelayChannels = swapped ? 1 : 0;
}

void AudioSettings::OnFindRelay() {
    const bool found = m_relay.FindRelay() == 1;
    ShowRelayPicture(found);
    m_outputs.m_settings.m_relayFound = found ? 1 : 0;
}

void AudioSettings::OnOk() {
    if (m_outputs.m_settings.m_relayFound == 1) {
        m_relay.SwitchChannel(1, false);
        m_relay.SwitchChannel(2, false);
    }
    accept();
}

void AudioSettings::ShowRelayPicture(bool found) {
    const int side = std::min(m_relayPicture->width(), m_relayPicture->height());
    m_relayPicture->setPixmap(RelayStatusPixmap(found, QSize(side, side)));
    m_relayPictureFound = found;
}

void AudioSettings::RelayTestKey(int key, bool on) {
    const OutputSettings& settings = m_outputs.m_settings;
    int channel = 0;
    switch (key) {
    case Qt::Key_1:
        channel = 1;
        break;
    case Qt::Key_2:
        channel = 2;
        break;
    case Qt::Key_A:
        channel = settings.m_relayChannelA;
        break;
    case Qt::Key_B:
        channel = settings.m_relayChannelB;
        break;
    default:
        return;
    }
    m_relay.SwitchChannel(channel, on);
}

void AudioSettings::showEvent(QShowEvent* event) {
    // The window exists from the first show on; installing twice keeps one filter.
    if (QWindow* window = windowHandle()) window->installEventFilter(this);
    QDialog::showEvent(event);
}

bool AudioSettings::eventFilter(QObject* watched, QEvent* event) {
    const bool press = event->type() == QEvent::KeyPress;
    if (watched == windowHandle() && (press || event->type() == QEvent::KeyRelease) &&
        m_outputs.m_settings.m_relayFound == 1) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // A held key repeats the switch-on; the releases that come with the repeats are
        // not the key being let go.
        if (press || !key->isAutoRepeat()) RelayTestKey(key->key(), press);
    }
    // The key goes on to the controls (it also types into the ident edit).
    return QDialog::eventFilter(watched, event);
}

} // namespace tessaly::meter
