// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/alarm_rules_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "draw/operator_message.h"

namespace tessaly::meter {

namespace {

// Lets the operator edit two sets of rules as text, each control tied to its rule by a key. The
// constructor makes one control per table row and keeps it under the row's index. ShowRules fills
// the controls with the text from FormatAlertRule and FormatVideoRule, and OnOk passes the text
// back through SetAlertRule and SetVideoRule, whose answers decide whether a value is refused.
// OnOk works on copies, so the members change only after the last text field has passed.
const QString kCaption = QStringLiteral("Alarm rules");

// The key is what the format and set functions receive. The hint is just the grey text of an empty
// field and limits nothing.
struct FieldText {
    std::string_view key;
    const char* label;
    const char* hint;
};

// The order of the rows is the order on the form, the index into m_fields and the order in which
// OnOk checks. m_fields has as many slots as kRuleKeys, so the table must not have more rows than
// that.
const FieldText kFieldTexts[] = {
    {"channels", "Channels", "1-2, 3,4 or 1-8"},
    {"channel_mode", "Channel mode", ""},
    {"restore_delay", "Restore delay (s)", "0 to 300"},
    {"high_release", "High release (dB)", "0 to 12"},
    {"no_audio_after", "No audio after (s)", "empty: the timeout; 1 to 600"},
    {"audio_hold", "Audio hold (s)", "0: off; 0.5 to 30"},
    {"loudness_high", "Loudness high (LUFS)", "empty: off; short-term above"},
    {"loudness_low", "Loudness low (LUFS)", "empty: off; short-term below"},
    {"loudness_for", "Loudness for (s)", "1 to 600"},
    {"true_peak_max", "True peak max (dBTP)", "empty: off"},
    {"loudness_target", "Loudness target (LUFS)", "empty: off; rolling integrated"},
    {"loudness_tolerance", "Target tolerance (LU)", "0.1 to 20"},
    {"loudness_window", "Loudness window (s)", "60 to 3600"},
    {"loudness_layout", "Loudness layout", "plain or 5.1"},
    {"loudness_relay", "Loudness relay", "none, a or b"},
    {"loudness_log_days", "Loudness log (days)", "1 to 3650"},
};

// The picture's checks; video_relay is the list that ends the group.
const FieldText kVideoTexts[] = {
    {"freeze_after", "Frozen picture after (s)", "off, or seconds; default 5"},
    {"freeze_noise", "Still below", "-60dB, or a share such as 0.001"},
    {"black_after", "Black picture after (s)", "off, or seconds; default 5"},
    {"black_level", "Black below (% of luma)", "0 to 100; default 10"},
    {"black_ratio", "Black share (%)", "0 to 100; default 98"},
    {"video_after", "No pictures after (s)", "off, or seconds; default 2"},
};

} // namespace

AlarmRulesDlg::AlarmRulesDlg(const AlertRules& rules, const VideoHealthRules& video,
                             QWidget* parent)
    : QDialog(parent), m_rules(rules), m_video(video) {
    setWindowTitle(kCaption);
    auto* form = new QFormLayout;
    for (size_t i = 0; i < std::size(kFieldTexts); ++i) {
        const FieldText& f = kFieldTexts[i];
        const QString label = QString::fromLatin1(f.label);
        if (f.key == "channel_mode") {
            m_modeList = new QComboBox(this);
            // The item texts are the rule's values themselves: OnOk passes them on as they stand
            // and ShowRules selects by them, so rewording one would break both.
            m_modeList->addItems({QStringLiteral("loudest"), QStringLiteral("each")});
            m_modeList->setToolTip(
                QStringLiteral("loudest: the loudest channel counts; each: every channel is "
                               "judged and the worst state is shown"));
            form->addRow(label, m_modeList);
            // The slot in m_fields stays null, and that null is how ShowRules and OnOk know to use
            // m_modeList instead.
            continue;
        }
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(QString::fromLatin1(f.hint));
        form->addRow(label, edit);
        m_fields[i] = edit;
    }
    auto* picture = new QFormLayout;
    // m_videoFields has six slots for the six rows, and the index is not checked, so a new row
    // needs a larger array.
    for (size_t i = 0; i < std::size(kVideoTexts); ++i) {
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(QString::fromLatin1(kVideoTexts[i].hint));
        picture->addRow(QString::fromLatin1(kVideoTexts[i].label), edit);
        m_videoFields[i] = edit;
    }
    m_relayList = new QComboBox(this);
    m_relayList->addItems({QStringLiteral("none"), QStringLiteral("a"), QStringLiteral("b")});
    m_relayList->setToolTip(QStringLiteral("While the picture is frozen, black or stopped: "
                                           "relay a held on, or relay b held off"));
    picture->addRow(QStringLiteral("Picture relay"), m_relayList);
    auto* pictureGroup = new QGroupBox(QStringLiteral("Picture"), this);
    pictureGroup->setLayout(picture);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    // A button with the reset role makes the box emit neither accepted nor rejected, so the dialog
    // stays open.
    m_defaults = buttons->addButton(QStringLiteral("Defaults"), QDialogButtonBox::ResetRole);
    // OK leads to OnOk and not straight to accept, because a refused value has to keep the dialog
    // open.
    connect(m_ok, &QPushButton::clicked, this, &AlarmRulesDlg::OnOk);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_defaults, &QPushButton::clicked, this,
            [this] { ShowRules(AlertRules{}, VideoHealthRules{}); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(pictureGroup);
    layout->addWidget(buttons);
    // This comes last because ShowRules writes to the controls made above and needs both lists and
    // all picture fields to exist.
    ShowRules(m_rules, m_video);
}

QLineEdit* AlarmRulesDlg::VideoField(std::string_view key) const {
    for (size_t i = 0; i < std::size(kVideoTexts); ++i)
        if (kVideoTexts[i].key == key) return m_videoFields[i];
    return nullptr;
}

// An unknown key and channel_mode both give nullptr: the first matches no row, the second matches
// a row whose slot is empty.
QLineEdit* AlarmRulesDlg::Field(std::string_view key) const {
    for (size_t i = 0; i < std::size(kFieldTexts); ++i)
        if (kFieldTexts[i].key == key) return m_fields[i];
    return nullptr;
}

// Writes only to the controls and leaves m_rules and m_video alone, which lets the Defaults button
// show other rules that Cancel can still drop.
void AlarmRulesDlg::ShowRules(const AlertRules& rules, const VideoHealthRules& video) {
    for (size_t i = 0; i < std::size(kVideoTexts); ++i)
        m_videoFields[i]->setText(
            QString::fromStdString(FormatVideoRule(video, kVideoTexts[i].key)));
    // On a list that cannot be typed into, setCurrentText keeps the present choice when no item
    // has the given text.
    m_relayList->setCurrentText(QString::fromStdString(FormatVideoRule(video, "video_relay")));
    for (size_t i = 0; i < std::size(kFieldTexts); ++i) {
        const std::string text = FormatAlertRule(rules, kFieldTexts[i].key);
        if (m_fields[i])
            m_fields[i]->setText(QString::fromStdString(text));
        else
            m_modeList->setCurrentText(QString::fromStdString(text));
    }
}

void AlarmRulesDlg::OnOk() {
    // Accepted values gather in this copy. If the third field is refused, the first two are
    // already in it, and the return drops them with it.
    AlertRules taken = m_rules;
    for (size_t i = 0; i < std::size(kFieldTexts); ++i) {
        const QString text = m_fields[i] ? m_fields[i]->text() : m_modeList->currentText();
        const std::string refused =
            SetAlertRule(taken, kFieldTexts[i].key, text.trimmed().toStdString());
        // An empty string means the value was taken; otherwise it is the message for the operator.
        if (!refused.empty()) {
            TellOperator(QString::fromStdString(refused), kCaption);
            // The mode list has no text to select, so only a text field gets the focus.
            if (m_fields[i]) {
                m_fields[i]->setFocus();
                m_fields[i]->selectAll();
            }
            return;
        }
    }
    // The picture's rules are reached only when all the alarm rules have passed, so the operator
    // sees one message at a time, for the first bad field.
    VideoHealthRules video = m_video;
    for (size_t i = 0; i < std::size(kVideoTexts); ++i) {
        const std::string key(kVideoTexts[i].key);
        const std::string text = m_videoFields[i]->text().trimmed().toStdString();
        if (auto refused = SetVideoRule(video, key, text)) {
            // The message names the key and the trimmed text, so "abc" in the first field starts
            // it with freeze_after: "abc": and the reason follows.
            TellOperator(QString::fromStdString(key + ": \"" + text + "\": " + refused->message),
                         kCaption);
            m_videoFields[i]->setFocus();
            m_videoFields[i]->selectAll();
            return;
        }
    }
    SetVideoRule(video, "video_relay", m_relayList->currentText().toStdString());
    // Both sets are stored before accept(), since a caller waiting for the dialog may read Rules()
    // and VideoRules() as soon as it ends.
    m_rules = taken;
    m_video = video;
    accept();
}

} // namespace tessaly::meter
