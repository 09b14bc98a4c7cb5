// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/alarm_rules_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "meter/ui/operator_message.h"

namespace tessaly::meter {

namespace {

const QString kCaption = QStringLiteral("Alarm rules");

struct FieldText {
    std::string_view key;
    const char* label;
    const char* hint;
};

const FieldText kFieldTexts[] = {
    {"channels", "Channels", "1-2, 3,4 or 1-8"},
    {"channel_mode", "Channel mode", ""},
    {"restore_delay", "Restore delay (s)", "0 to 300"},
    {"high_release", "High release (dB)", "0 to 12"},
    {"no_audio_after", "No audio after (s)", "empty: the timeout; 1 to 600"},
    {"audio_hold", "Audio hold (s)", "0: off; 0.5 to 30"},
};

} // namespace

AlarmRulesDlg::AlarmRulesDlg(const AlertRules& rules, QWidget* parent)
    : QDialog(parent), m_rules(rules) {
    setWindowTitle(kCaption);
    auto* form = new QFormLayout;
    for (size_t i = 0; i < std::size(kFieldTexts); ++i) {
        const FieldText& f = kFieldTexts[i];
        const QString label = QString::fromLatin1(f.label);
        if (f.key == "channel_mode") {
            m_modeList = new QComboBox(this);
            m_modeList->addItems({QStringLiteral("loudest"), QStringLiteral("each")});
            m_modeList->setToolTip(
                QStringLiteral("loudest: the loudest channel counts; each: every channel is "
                               "judged and the worst state is shown"));
            form->addRow(label, m_modeList);
            continue;
        }
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(QString::fromLatin1(f.hint));
        form->addRow(label, edit);
        m_fields[i] = edit;
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_defaults = buttons->addButton(QStringLiteral("Defaults"), QDialogButtonBox::ResetRole);
    connect(m_ok, &QPushButton::clicked, this, &AlarmRulesDlg::OnOk);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_defaults, &QPushButton::clicked, this, [this] { ShowRules(AlertRules{}); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    ShowRules(m_rules);
}

QLineEdit* AlarmRulesDlg::Field(std::string_view key) const {
    for (size_t i = 0; i < std::size(kFieldTexts); ++i)
        if (kFieldTexts[i].key == key) return m_fields[i];
    return nullptr;
}

void AlarmRulesDlg::ShowRules(const AlertRules& rules) {
    for (size_t i = 0; i < std::size(kFieldTexts); ++i) {
        const std::string text = FormatAlertRule(rules, kFieldTexts[i].key);
        if (m_fields[i])
            m_fields[i]->setText(QString::fromStdString(text));
        else
            m_modeList->setCurrentText(QString::fromStdString(text));
    }
}

void AlarmRulesDlg::OnOk() {
    AlertRules taken = m_rules;
    for (size_t i = 0; i < std::size(kFieldTexts); ++i) {
        const QString text = m_fields[i] ? m_fields[i]->text() : m_modeList->currentText();
        const std::string refused =
            SetAlertRule(taken, kFieldTexts[i].key, text.trimmed().toStdString());
        if (!refused.empty()) {
            TellOperator(QString::fromStdString(refused), kCaption);
            if (m_fields[i]) {
                m_fields[i]->setFocus();
                m_fields[i]->selectAll();
            }
            return;
        }
    }
    m_rules = taken;
    accept();
}

} // namespace tessaly::meter
