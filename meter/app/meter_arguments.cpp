// SPDX-License-Identifier: Apache-2.0
#include "meter/app/meter_arguments.h"

#include <algorithm>
#include <string_view>

#include "meter/app/meter_options.h"
#include "meter/model/alert_rules.h"
#include "meter/video/video_health.h"

namespace tessaly::meter {

// Builds the table that turns the command line into a MeterArguments: each option carries a
// handler that either checks its text or just records it. A handler returns an empty string to
// accept and a message to refuse. ParseMeterArguments passes the table to ParseCommandLine. The
// handlers write straight into out, which they hold by reference, so out must outlive the returned
// CommandLine. Settings are recorded unchecked, while alert and picture rules are first tried on a
// throwaway object and then recorded as text.
CommandLine MeterCommandLine(MeterArguments& out) {
    CommandLine line;
    line.program = "tessaly";
    line.synopsis = "[OPTIONS]";
    line.description = "Watches one NDI source and raises alarms when its audio goes missing, "
                       "too quiet or too loud.";
    line.options = {
        {"--source", "TEXT",
         "Select the first source whose name contains TEXT (any case) as soon as it is listed.",
         [&out](const std::string& value) -> std::string {
             // An empty text is contained in every name, so it would select whichever source is
             // listed first. A repeated --source replaces the earlier one.
             if (value.empty()) return "--source needs a non-empty TEXT";
             out.source = value;
             return {};
         }},
        {"--headless", "", "Run without a window; messages go to standard error.",
         [&out](const std::string&) -> std::string {
             out.headless = true;
             return {};
         }},
        {"--list-devices", "", "Print the output devices and exit.",
         [&out](const std::string&) -> std::string {
             out.listDevices = true;
             return {};
         }},
        {"--http", "ADDRESS:PORT|off",
         "Serve the HTTP status (JSON, metrics) there, or not at all; by default "
         "127.0.0.1 on port 9770 for meter 1 up to 9777 for meter 8.",
         [&out](const std::string& value) -> std::string {
             // out.http stays empty when the option is not given, so off has to come back from the
             // parser as a value of its own; a missing value here is a refusal.
             net::Parsed<net::HttpListen> parsed = net::ParseHttpOption(value);
             if (!parsed.value) return "--http " + value + ": " + parsed.error;
             out.http = parsed.value;
             return {};
         }},
        {"--meter", "N",
         "Run as meter N (1 to 8), with its ports, settings file, event log and "
         "tessaly.conf section; refused with status 4 while another meter is N. By default "
         "the lowest free number.",
         [&out](const std::string& value) -> std::string {
             // Zero is outside the range, so meterNumber 0 keeps its one meaning, that no number
             // was asked for. A refused value leaves the field alone.
             const std::optional<int> n = WholeNumberIn(value, 1, 8);
             if (!n) return "--meter wants a number from 1 to 8, not '" + value + "'";
             out.meterNumber = *n;
             return {};
         }},
        {"--no-save", "", "Leave the settings file untouched at exit.",
         [&out](const std::string&) -> std::string {
             out.noSave = true;
             return {};
         }},
    };
    // name is a local of each pass, so the handler captures it by value; a reference would dangle
    // by the time the arguments are parsed.
    for (const SettingOption& o : SettingOptions()) {
        const std::string name = o.name;
        line.options.push_back({"--" + name, o.valueName, o.help,
                                [&out, name](const std::string& value) -> std::string {
                                    // No text is refused here: --ok-high abc is stored as
                                    // ("ok-high", "abc") and judged only when TakeSettingOption
                                    // gets it. Repeats are all kept, in the order given.
                                    out.settings.emplace_back(name, value);
                                    return {};
                                }});
    }
    // One row of either rule table below. key is the option without its leading dashes, and the
    // loops derive from it the spelling that the rule setters take.
    struct RuleOption {
        std::string_view key;
        const char* valueName;
        const char* help;
    };
    static constexpr RuleOption kRuleOptions[] = {
        {"channels", "LIST", "Channels measured, as ranges: 1-8, 3,4 (default 1-2)."},
        {"channel-mode", "MODE",
         "loudest: the loudest channel counts (default); each: every channel is judged "
         "and the worst state is shown."},
        {"restore-delay", "S",
         "Seconds the audio must stay OK before an alarm clears (0 to 300, default 0)."},
        {"high-release", "DB", "Leave HIGH only this many dB below OK/High (0 to 12, default 0)."},
        {"no-audio-after", "S",
         "Seconds of silence before the no-audio alarm, in place of --timeout (1 to 600)."},
        {"audio-hold", "S",
         "Seconds the audio must stay above Low/No before it counts as back, so a click on "
         "a dead line does not restart the silence countdown (0.5 to 30; default 0: off)."},
        {"loudness-high", "LUFS",
         "Alarm when the short-term loudness stays above this for --loudness-for (default off)."},
        {"loudness-low", "LUFS",
         "Alarm when the short-term loudness stays below this for --loudness-for while audio "
         "is present (default off)."},
        {"loudness-for", "S",
         "Seconds a loudness alarm's condition must last to set or clear "
         "(1 to 600, default 10)."},
        {"true-peak-max", "DBTP", "Alarm when the true peak goes above this (default off)."},
        {"loudness-target", "LUFS",
         "Alarm when the rolling integrated loudness is further than --loudness-tolerance from "
         "this (default off)."},
        {"loudness-tolerance", "LU", "The target's tolerance (0.1 to 20, default 1)."},
        {"loudness-window", "S",
         "Seconds of the rolling integrated loudness (60 to 3600, default 600)."},
        {"loudness-layout", "LAYOUT",
         "plain (every judged channel alike, default) or 5.1 (L R C LFE Ls Rs: LFE left out, "
         "surrounds weighted 1.41)."},
        {"loudness-relay", "CH",
         "none (default), a (channel A on) or b (channel B off) while a loudness alarm is set."},
        {"loudness-log-days", "DAYS", "Days the loudness compliance log is kept (default 90)."},
    };
    for (const RuleOption& o : kRuleOptions) {
        std::string key(o.key);
        // The rule setters take keys with underscores where the command line has dashes:
        // restore-delay gives the key restore_delay and the option --restore-delay. A key without
        // a dash, such as channels, stays as it is.
        std::replace(key.begin(), key.end(), '-', '_');
        const std::string option = "--" + std::string(o.key);
        line.options.push_back({option, o.valueName, o.help,
                                [&out, key, option](const std::string& value) -> std::string {
                                    // Checked now, so that a bad value is a usage error
                                    // before anything starts.
                                    AlertRules scratch;
                                    // scratch starts from default rules on every call, so a value
                                    // is judged without regard to the other options given or to
                                    // the configuration file.
                                    std::string refused = SetAlertRule(scratch, key, value);
                                    if (refused.empty()) {
                                        // The key and text are stored rather than scratch, so that
                                        // only the rules named on the command line go over the
                                        // file's; a whole AlertRules would bring its defaults
                                        // along.
                                        out.alertRules.emplace_back(key, value);
                                        return {};
                                    }
                                    // The message names the file's key; here the option.
                                    if (refused.starts_with(key + ":"))
                                        refused.replace(0, key.size(), option);
                                    // Only the key's own characters were replaced, so the colon
                                    // and the reason remain: "restore_delay: ..." becomes
                                    // "--restore-delay: ...". A message that starts differently is
                                    // passed on as it came.
                                    return refused;
                                }});
    }
    static constexpr RuleOption kVideoOptions[] = {
        {"freeze-noise", "N",
         "Pictures closer than this count as the same: a share of full scale or decibels "
         "(default -60dB)."},
        {"freeze-after", "S", "Seconds of a still picture before video_frozen (default 5; off)."},
        {"black-ratio", "PERCENT",
         "Share of the picture that must be dark for a black picture (default 98)."},
        {"black-level", "PERCENT",
         "Darker than this share of the luma range counts as black (default 10)."},
        {"black-after", "S", "Seconds of a black picture before video_black (default 5; off)."},
        {"video-after", "S",
         "Seconds without pictures while sound flows before video_stopped (default 2; off)."},
        {"video-relay", "a|b|none",
         "The relay a picture condition holds: a on, or b off (default none)."},
    };
    for (const RuleOption& o : kVideoOptions) {
        std::string key(o.key);
        std::replace(key.begin(), key.end(), '-', '_');
        const std::string option = "--" + std::string(o.key);
        line.options.push_back({option, o.valueName, o.help,
                                [&out, key, option](const std::string& value) -> std::string {
                                    VideoHealthRules scratch;
                                    // The message is used whole with the option put in front, so
                                    // no key has to be replaced as it is for the alert rules.
                                    if (auto error = SetVideoRule(scratch, key, value))
                                        return option + ": " + error->message;
                                    // Recorded only once the trial has passed, as text under the
                                    // underscore key: --freeze-after off becomes ("freeze_after",
                                    // "off").
                                    out.videoRules.emplace_back(key, value);
                                    return {};
                                }});
    }
    return line;
}

// The table is a temporary that lives until ParseCommandLine has returned, long enough for its
// handlers to run. Nothing is rolled back on a refusal: what earlier handlers have written stays
// in out.
ParseResult ParseMeterArguments(const std::vector<std::string>& args, MeterArguments& out) {
    return ParseCommandLine(MeterCommandLine(out), args);
}

} // namespace tessaly::meter
