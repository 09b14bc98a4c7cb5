// SPDX-License-Identifier: Apache-2.0
// AlarmRulesDlg: the modal dialog in which the operator sets the alarm rules beyond the
// four thresholds (channels, how they are judged, restore delay, high release, silence
// delay, audio hold) and the picture's checks (frozen, black, stopped: each can be off,
// and the relay they hold). OK takes every field or none: a bad value is refused with a message and
// the dialog stays open. "Defaults" fills in the rules that give the meter's original behaviour;
// nothing changes until OK.
#pragma once

#include <QDialog>
#include <array>

#include "meter/model/alert_rules.h"
#include "meter/video/video_health.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace tessaly::meter {

class AlarmRulesDlg : public QDialog {
public:
    explicit AlarmRulesDlg(const AlertRules& rules, const VideoHealthRules& video = {},
                           QWidget* parent = nullptr);

    // The rules taken by OK (the ones given until then).
    const AlertRules& Rules() const { return m_rules; }
    const VideoHealthRules& VideoRules() const { return m_video; }
    // A picture rule's field (video_relay: nullptr; see RelayList).
    QLineEdit* VideoField(std::string_view key) const;
    QComboBox* RelayList() const { return m_relayList; }

    QLineEdit* Field(std::string_view key) const; // nullptr for channel_mode
    QComboBox* ModeList() const { return m_modeList; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* DefaultsButton() const { return m_defaults; }

private:
    void ShowRules(const AlertRules& rules, const VideoHealthRules& video);
    void OnOk();

    AlertRules m_rules;
    // The text fields in the order of kRuleKeys, channel_mode's slot unused.
    std::array<QLineEdit*, std::size(kRuleKeys)> m_fields{};
    QComboBox* m_modeList = nullptr;
    VideoHealthRules m_video;
    std::array<QLineEdit*, 6> m_videoFields{}; // in the order of the picture texts
    QComboBox* m_relayList = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_defaults = nullptr;
};

} // namespace tessaly::meter
