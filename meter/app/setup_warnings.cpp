// SPDX-License-Identifier: Apache-2.0
#include "meter/app/setup_warnings.h"

#include <QString>

#include "meter/model/alert_rules.h"
#include "meter/settings/settings_file.h"

namespace tessaly::meter {

std::string HeadlessWithoutSourceText(int meterNumber) {
    const std::string n = std::to_string(meterNumber);
    return "tessaly: --headless without --source, and tessaly.conf names no source for meter " + n +
           ": this meter has nothing to watch (give --source TEXT, or 'source = TEXT' under "
           "[meter " +
           n + "])";
}

std::optional<std::string> IdentCutWarning(const std::u16string& ident) {
    // One unit of the stored field is left out of the count. Lengths here are UTF-16 units, so a
    // character outside the basic plane counts as two.
    constexpr size_t kKept = kIdentTextUnits - 1;
    if (ident.size() <= kKept) return std::nullopt;
    const QString kept = QString::fromStdU16String(ident.substr(0, kKept));
    return "tessaly: --ident has " + std::to_string(ident.size()) +
           " characters; the settings file keeps the first " + std::to_string(kKept) + ": '" +
           kept.toStdString() + "'";
}

std::optional<std::string> MissingRuleChannelsWarning(uint64_t judgedChannels, int sourceChannels) {
    // No warning while the channel count is zero or negative, nor when the source sends every
    // channel a rule can name. The upper limit also bounds the shift below.
    if (sourceChannels <= 0 || sourceChannels >= kMaxRuleChannel) return std::nullopt;
    // The mask has one low bit for each channel sent. With judged bits 1111 and two channels sent,
    // the mask is 11 and the missing bits are 1100.
    const uint64_t missing = judgedChannels & ~((uint64_t(1) << sourceChannels) - 1);
    if (missing == 0) return std::nullopt;
    std::string text = "tessaly: the alarm rules judge channel " + FormatChannelList(missing) +
                       ", which the source does not send (it sends " +
                       std::to_string(sourceChannels) + "): ";
    // Equal sets mean that no judged channel is sent: judged bits 1100 with two channels sent, for
    // example.
    text += missing == judgedChannels ? "no judged channel is present, so the meter reads silence"
                                      : "those channels read as silence";
    return text;
}

} // namespace tessaly::meter
