// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/hook_config.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "meter/monitoring/hook_payload.h"

namespace tessaly::meter::net {

namespace {

// Reads the alert hook settings in two steps. ReadAlertHookConfig collects the raw lines with
// their line numbers and settles the timeout; CheckAlertHooks then parses each kind through
// Bounded, which keeps the good lines and turns the others into errors. Both steps append to the
// caller's error list and carry on, so one bad line does not cost the rest.
constexpr double kMinTimeoutSeconds = 0.1;
constexpr double kMaxTimeoutSeconds = 86400;

template <typename T, typename Check>
std::vector<T> Bounded(const std::vector<HookLine>& lines, const char* key,
                       std::vector<ConfError>& errors, Check check) {
    std::vector<T> kept;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Counts kept lines, not lines read: a bad line uses up no place. With 35 good lines the
        // loop stops at i = 32, and the error names that line and the 2 after it, which are not
        // parsed.
        if (kept.size() == kMaxHooksOfAKind) {
            size_t rest = lines.size() - i - 1;
            errors.push_back({lines[i].line, "at most " + std::to_string(kMaxHooksOfAKind) + " " +
                                                 key + " lines are used; this one and the " +
                                                 std::to_string(rest) + " after it are left out"});
            break;
        }
        Parsed<T> parsed = check(lines[i].text);
        if (parsed.value)
            kept.push_back(std::move(*parsed.value));
        else
            errors.push_back({lines[i].line, parsed.error + " (left out)"});
    }
    return kept;
}

} // namespace

AlertHookConfig ReadAlertHookConfig(const ConfSection& global, std::vector<ConfError>& errors) {
    AlertHookConfig config;
    for (const ConfEntry* e : global.All("webhook"))
        config.webhooks.emplace_back(e->value, e->line);
    for (const ConfEntry* e : global.All("exec"))
        config.execs.emplace_back(e->value, e->line);
    if (const ConfEntry* e = global.Last("exec_timeout")) {
        double seconds = 0;
        const char* end = e->value.data() + e->value.size();
        auto [ptr, ec] = std::from_chars(e->value.data(), end, seconds);
        // from_chars stops at the first character it cannot use, so the test of ptr refuses "10s";
        // isfinite refuses "inf" and "nan", which it does read.
        if (ec == std::errc() && ptr == end && std::isfinite(seconds) &&
            seconds >= kMinTimeoutSeconds && seconds <= kMaxTimeoutSeconds) {
            // 2.5 becomes 2500; the upper bound gives 86400000, which fits a 32-bit int.
            config.execTimeoutMs = static_cast<int>(std::lround(seconds * 1000));
        } else {
            errors.push_back({e->line, "exec_timeout must be seconds from 0.1 to 86400 (the "
                                       "default is used)"});
        }
    }
    return config;
}

CheckedHooks CheckAlertHooks(const AlertHookConfig& config, std::vector<ConfError>& errors) {
    // Errors already in the list stay where they are; only those added from here on are sorted.
    const size_t before = errors.size();
    CheckedHooks checked;
    checked.urls = Bounded<std::string>(config.webhooks, "webhook", errors, ParseWebhookUrl);
    checked.commands =
        Bounded<std::vector<std::string>>(config.execs, "exec", errors, [](std::string_view s) {
            Parsed<std::vector<std::string>> words = SplitCommandLine(s);
            // The splitter's errors do not say which key they belong to, so it is added here.
            if (!words.value) words.error = "exec: " + words.error;
            return words;
        });
    // In the order of the file.
    std::stable_sort(errors.begin() + static_cast<std::ptrdiff_t>(before), errors.end(),
                     [](const ConfError& a, const ConfError& b) { return a.line < b.line; });
    return checked;
}

} // namespace tessaly::meter::net
