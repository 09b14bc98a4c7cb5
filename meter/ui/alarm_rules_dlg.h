// SPDX-License-Identifier: Apache-2.0
// AlarmRulesDlg: the modal dialog in which the operator sets the alarm rules beyond the
// four thresholds (channels, how they are judged, restore delay, high release, silence
// delay, audio hold). OK takes every field or none: a bad value is refused with a message and the
// dialog stays open. "Defaults" fills in the rules that give the meter's original
// behaviour; nothing changes until OK.
#pragma once

#include <QDialog>
#include <array>

#include "meter/audio/alert_rules.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace tessaly::meter {

class AlarmRulesDlg : public QDialog {
public:
    explicit AlarmRulesDlg(const AlertRules& rules, QWidget* parent = nullptr);

    // The rules taken by OK (the ones given until then).
    const AlertRules& Rules() const { return m_rules; }

    QLineEdit* Field(std::string_view key) const; // nullptr for channel_mode
    QComboBox* ModeList() const { return m_modeList; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* DefaultsButton() const { return m_defaults; }

private:
    void ShowRules(const AlertRules& rules);
    void OnOk();

    AlertRules m_rules;
    // The text fields in the order of kRuleKeys, channel_mode's slot unused.
    std::array<QLineEdit*, std::size(kRuleKeys)> m_fields{};
    QComboBox* m_modeList = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_defaults = nullptr;
};

} // namespace tessaly::meter
