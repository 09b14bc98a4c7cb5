// SPDX-License-Identifier: Apache-2.0
// AudioSettings: the modal dialog in which the operator chooses the Main and Aux output
// devices, the alert routing, the alert sender's text ident and the relay board (find
// it, swap its channels, test them from the keyboard). It edits the main window's
// output-settings record in place, so every change takes effect at once; there is no
// Cancel.
#pragma once

#include <QDialog>
#include <QString>

#include "meter/model/output_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tessaly::meter {

class RelayBoard;
class SoundOutputs;
class TypingLimit;

class AudioSettings : public QDialog {
public:
    static constexpr int kIdentMaxChars = 27;

    // outputs.m_settings is the record edited; identText is the alert sender's ident.
    // All three must outlive the dialog. Initialisation runs here: the device lists are
    // read afresh and the relay board is asked whether it still answers.
    AudioSettings(SoundOutputs& outputs, QString& identText, RelayBoard& relay,
                  QWidget* parent = nullptr);
    ~AudioSettings() override;

    QComboBox* MainList() const { return m_mainList; }
    QComboBox* AuxList() const { return m_auxList; }
    QCheckBox* AlertsOnMainBox() const { return m_alertsOnMainBox; }
    QCheckBox* AlertsOnAuxBox() const { return m_alertsOnAuxBox; }
    QCheckBox* IdentOutputBox() const { return m_identOutputBox; }
    QCheckBox* SwapBox() const { return m_swapBox; }
    QLineEdit* IdentEdit() const { return m_identEdit; }
    QPushButton* FindRelayButton() const { return m_findRelay; }
    QPushButton* OkButton() const { return m_ok; }
    QLabel* RelayPicture() const { return m_relayPicture; }
    bool RelayPictureShowsFound() const { return m_relayPictureFound; }

protected:
    // The keyboard relay test sees every key message of the dialog's window before any
    // control does.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void FillDeviceLists();
    void OnDeviceChosen(Output output, QComboBox* list, int index);
    void OnCheckBoxClicked();
    void OnSwapClicked();
    void OnFindRelay();
    void OnOk();
    void ShowRelayPicture(bool found);
    // Key down (on) or up (off) of "1", "2", "A" or "B" switches its channel.
    void RelayTestKey(int key, bool on);

    SoundOutputs& m_outputs;
    QString& m_identText;
    RelayBoard& m_relay;

    QCheckBox* m_alertsOnMainBox;
    QCheckBox* m_alertsOnAuxBox;
    QCheckBox* m_identOutputBox;
    QCheckBox* m_swapBox;
    QComboBox* m_mainList;
    QComboBox* m_auxList;
    QLineEdit* m_identEdit;
    QPushButton* m_findRelay;
    QPushButton* m_ok;
    QLabel* m_relayPicture;
    TypingLimit* m_identLimit;
    bool m_relayPictureFound = false;
};

} // namespace tessaly::meter
