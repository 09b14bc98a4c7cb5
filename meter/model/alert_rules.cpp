// SPDX-License-Identifier: Apache-2.0
#include "meter/model/alert_rules.h"

#include <cstdio>

#include "common/tessaly_conf.h"

namespace tessaly::meter {

namespace {

// Converts alarm rules between text and the fields of AlertRules. ApplyAlertRules walks a
// section's entries and hands each rule key to SetAlertRule, which picks the parser;
// FormatAlertRule goes the other way. Durations and decibels pass through ParseThousandths and
// FormatThousandths as whole thousandths, so seconds come out directly as milliseconds. The
// parsers here work on locals and assign the result last, which lets SetAlertRule pass the live
// fields to them.
std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Folds only the letters A to Z, so the result does not depend on the locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A plain decimal with at most three decimals and an optional unit, in thousandths.
// Refuses signs, exponents and anything over a million units (the callers' limits are
// far lower), so the arithmetic cannot overflow.
bool ParseThousandths(std::string_view text, std::string_view unit, uint64_t& out) {
    text = Trim(text);
    // The strict comparison leaves a text that is only the unit, such as "s", uncut, and it then
    // fails for want of digits. "1.5 dB" loses its last two characters and is trimmed again to
    // "1.5".
    if (text.size() > unit.size() &&
        EqualsIgnoringCase(text.substr(text.size() - unit.size()), unit))
        text = Trim(text.substr(0, text.size() - unit.size()));
    uint64_t whole = 0, fraction = 0;
    int wholeDigits = 0, fractionDigits = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++wholeDigits) {
        // Stops at an eighth digit, leading zeros included. The largest result is therefore
        // 9999999999 thousandths, far inside 64 bits, and callers can apply their own limit before
        // narrowing.
        if (wholeDigits == 7) return false;
        whole = whole * 10 + uint64_t(text[i] - '0');
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++fractionDigits) {
            if (fractionDigits == 3) return false;
            fraction = fraction * 10 + uint64_t(text[i] - '0');
        }
        // A point needs a digit after it: "5." is refused.
        if (fractionDigits == 0) return false;
    }
    // Leftover characters (a sign, an exponent, a second point) end up here, as do empty text and
    // ".5", which has no whole digit.
    if (i != text.size() || wholeDigits == 0) return false;
    // Scales by the number of digits read, so leading zeros in the fraction count: "2.5" gives 5,
    // then 500, and 2500 in all; "2.05" gives 5, then 50, and 2050.
    for (int d = fractionDigits; d < 3; ++d)
        fraction *= 10;
    out = whole * 1000 + fraction;
    return true;
}

// Trims ".000", ".500" -> ".5".
std::string FormatThousandths(uint64_t value) {
    std::string text = std::to_string(value / 1000);
    if (uint64_t rest = value % 1000) {
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%03u", unsigned(rest));
        std::string tail = digits;
        // The remainder is not zero, so a nonzero digit stops the loop before it reaches the
        // point: 2050 gives ".050", then ".05".
        while (tail.back() == '0')
            tail.pop_back();
        text += tail;
    }
    return text;
}

} // namespace

// Compares keys exactly, case included, unlike the words and units inside the values.
bool IsAlertRuleKey(std::string_view key) {
    for (std::string_view k : kRuleKeys)
        if (k == key) return true;
    return false;
}

std::string ParseChannelList(std::string_view text, uint64_t& out) {
    const std::string allowed = " (a list such as 1-2, 3,4 or 1-8; channels 1 to 64)";
    uint64_t mask = 0;
    std::string_view rest = text;
    while (true) {
        const auto comma = rest.find(',');
        // Without a comma left, the count is npos and substr takes the whole remainder, which
        // makes this the last item.
        const std::string_view item = Trim(rest.substr(0, comma));
        const auto dash = item.find('-');
        auto number = [](std::string_view s, int& n) {
            s = Trim(s);
            // The length limit comes before the sum, so n stays at 999 or less and cannot
            // overflow.
            if (s.empty() || s.size() > 3) return false;
            n = 0;
            for (char c : s) {
                if (c < '0' || c > '9') return false;
                n = n * 10 + (c - '0');
            }
            return n >= 1 && n <= kMaxRuleChannel;
        };
        int first = 0, last = 0;
        // A single channel becomes a range of one by copying first into last; the comma expression
        // keeps the condition true.
        const bool ok = dash == std::string_view::npos ? number(item, first) && (last = first, true)
                                                       : number(item.substr(0, dash), first) &&
                                                             number(item.substr(dash + 1), last);
        // Tested before ok, because an empty item also fails as a number and would get the less
        // helpful message. It catches "1,,2", a trailing comma and an entirely empty list, so a
        // parsed mask is never 0.
        if (item.empty())
            return "channels: a channel is missing in \"" + std::string(text) + "\"" + allowed;
        if (!ok)
            return "channels: \"" + std::string(item) + "\" is not a channel or range" + allowed;
        if (last < first)
            return "channels: \"" + std::string(item) + "\" runs backwards (write " +
                   std::to_string(last) + "-" + std::to_string(first) + ")";
        // Channel c is bit c-1, so 64 uses the top bit and the shift stays below 64. "1-2, 5"
        // gives binary 10011; repeats set the same bit again.
        for (int c = first; c <= last; ++c)
            mask |= uint64_t(1) << (c - 1);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    out = mask;
    return {};
}

std::string ParseChannelMode(std::string_view text, ChannelMode& out) {
    text = Trim(text);
    if (EqualsIgnoringCase(text, "loudest")) {
        out = ChannelMode::Loudest;
        return {};
    }
    if (EqualsIgnoringCase(text, "each")) {
        out = ChannelMode::Each;
        return {};
    }
    return "channel_mode: \"" + std::string(text) + "\" is neither loudest nor each";
}

std::string ParseRestoreDelay(std::string_view text, uint32_t& outMs) {
    uint64_t ms = 0;
    // The limit is checked on the 64-bit value before it is narrowed to 32 bits. "300" passes as
    // 300000 and "300.001" does not; empty text is refused.
    if (!ParseThousandths(text, "s", ms) || ms > kMaxRestoreDelayMs)
        return "restore_delay: \"" + std::string(Trim(text)) +
               "\" is not a delay from 0 to 300 seconds";
    outMs = uint32_t(ms);
    return {};
}

std::string ParseHighRelease(std::string_view text, float& outDb) {
    uint64_t milli = 0;
    if (!ParseThousandths(text, "dB", milli) || milli > uint64_t(kMaxHighReleaseDb * 1000))
        return "high_release: \"" + std::string(Trim(text)) + "\" is not a level from 0 to 12 dB";
    outDb = float(milli) / 1000.0f;
    return {};
}

std::string ParseNoAudioAfter(std::string_view text, std::optional<uint32_t>& outMs) {
    if (Trim(text).empty()) {
        outMs.reset();
        return {};
    }
    uint64_t ms = 0;
    if (!ParseThousandths(text, "s", ms) || ms < 1000 || ms > kMaxNoAudioAfterMs)
        return "no_audio_after: \"" + std::string(Trim(text)) +
               "\" is not a delay from 1 to 600 seconds (leave it empty to use the timeout)";
    outMs = uint32_t(ms);
    return {};
}

std::string ParseAudioHold(std::string_view text, uint32_t& outMs) {
    const std::string_view trimmed = Trim(text);
    if (trimmed.empty() || EqualsIgnoringCase(trimmed, "off")) {
        outMs = 0;
        return {};
    }
    uint64_t ms = 0;
    // Zero is let through ahead of the minimum, since it means off: "0" passes, "0.4" gives 400
    // and is refused, "0.5" passes.
    if (!ParseThousandths(text, "s", ms) ||
        (ms != 0 && (ms < kMinAudioHoldMs || ms > kMaxAudioHoldMs)))
        return "audio_hold: \"" + std::string(trimmed) +
               "\" is not a hold from 0.5 to 30 seconds (0 or off: none)";
    outMs = uint32_t(ms);
    return {};
}

std::string SetAlertRule(AlertRules& rules, std::string_view key, std::string_view value) {
    if (key == "channels") return ParseChannelList(value, rules.channels);
    if (key == "channel_mode") return ParseChannelMode(value, rules.mode);
    if (key == "restore_delay") return ParseRestoreDelay(value, rules.restoreDelayMs);
    if (key == "high_release") return ParseHighRelease(value, rules.highReleaseDb);
    if (key == "no_audio_after") return ParseNoAudioAfter(value, rules.noAudioAfterMs);
    if (key == "audio_hold") return ParseAudioHold(value, rules.audioHoldMs);
    if (loudness::IsLoudnessKey(key)) return loudness::SetLoudnessRule(rules.loudness, key, value);
    return "\"" + std::string(key) + "\" is not an alarm rule";
}

std::string FormatChannelList(uint64_t channels) {
    std::string text;
    for (int c = 1; c <= kMaxRuleChannel; ++c) {
        if (!(channels >> (c - 1) & 1)) continue;
        int last = c;
        // Bit number last belongs to channel last + 1, so this looks one channel ahead. The bound
        // must be tested first, or a run ending at 64 would shift by 64, which is undefined. Bits
        // 0 to 3 and 6 give "1-4,7".
        while (last < kMaxRuleChannel && (channels >> last & 1))
            ++last;
        if (!text.empty()) text += ",";
        text += std::to_string(c);
        if (last > c) text += "-" + std::to_string(last);
        c = last;
    }
    return text;
}

std::string FormatAlertRule(const AlertRules& rules, std::string_view key) {
    if (key == "channels") return FormatChannelList(rules.channels);
    if (key == "channel_mode") return rules.mode == ChannelMode::Each ? "each" : "loudest";
    if (key == "restore_delay") return FormatThousandths(rules.restoreDelayMs);
    // Adding a half rounds to the nearest thousandth; plain truncation could lose one when the
    // float product lands just under a whole number.
    if (key == "high_release")
        return FormatThousandths(uint64_t(rules.highReleaseDb * 1000.0f + 0.5f));
    // An unset delay becomes empty text, which ParseNoAudioAfter reads back as unset.
    if (key == "no_audio_after")
        return rules.noAudioAfterMs ? FormatThousandths(*rules.noAudioAfterMs) : std::string();
    if (key == "audio_hold") return FormatThousandths(rules.audioHoldMs);
    if (loudness::IsLoudnessKey(key)) return loudness::FormatLoudnessRule(rules.loudness, key);
    return {};
}

std::vector<ConfError> ApplyAlertRules(const ConfSection& section, AlertRules& rules) {
    std::vector<ConfError> errors;
    for (const ConfEntry& e : section.entries) {
        if (!IsAlertRuleKey(e.key)) continue;
        std::string message = SetAlertRule(rules, e.key, e.value);
        // A bad value does not end the loop, so one pass reports all the bad rule lines and still
        // applies the good ones.
        if (!message.empty()) errors.push_back({e.line, std::move(message)});
    }
    return errors;
}

} // namespace tessaly::meter
