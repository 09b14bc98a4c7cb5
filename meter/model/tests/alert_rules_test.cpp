// SPDX-License-Identifier: Apache-2.0
// The alarm rules' text forms, as the file, the command line and the dialog give them.

#include <gtest/gtest.h>
#include <string>

#include "common/tessaly_conf.h"
#include "meter/model/alert_rules.h"

using namespace tessaly::meter;

namespace {

// Pins how alarm rules travel between text and the AlertRules struct. SetAlertRule parses one key
// and value into the struct and reports failure through its returned message, empty meaning
// success; FormatAlertRule goes the other way, and ApplyAlertRules runs a parsed section of the
// settings file through the same rules. The tests cover accepted spellings, refused values with
// their exact wording, and a section that mixes both. Every case starts from its own AlertRules,
// so no case depends on an earlier one.
TEST(AlertRules, GoodValuesRoundTripThroughTheirTextForm) {
    struct Case {
        const char *key, *text, *formatted;
    } cases[] = {
        {"channels", "1-2", "1-2"},
        {"channels", " 3 , 4 ", "3-4"},
        {"channels", "5,1-2,2", "1-2,5"},
        {"channels", "1-64", "1-64"},
        {"channels", "64", "64"},
        {"channel_mode", "each", "each"},
        {"channel_mode", " Loudest ", "loudest"},
        {"restore_delay", "0", "0"},
        {"restore_delay", "2.5", "2.5"},
        {"restore_delay", "300 s", "300"},
        {"restore_delay", "0.125", "0.125"},
        {"high_release", "3", "3"},
        {"high_release", "1.5dB", "1.5"},
        {"high_release", "12", "12"},
        {"no_audio_after", "120", "120"},
        {"no_audio_after", "600s", "600"},
        {"no_audio_after", "", ""},
        {"audio_hold", "0", "0"},
        {"audio_hold", " off ", "0"},
        {"audio_hold", "", "0"},
        {"audio_hold", "0.5", "0.5"},
        {"audio_hold", "30 s", "30"},
    };
    for (const auto& c : cases) {
        AlertRules rules;
        EXPECT_EQ(SetAlertRule(rules, c.key, c.text), "") << c.key << " " << c.text;
        EXPECT_EQ(FormatAlertRule(rules, c.key), c.formatted) << c.key << " " << c.text;
        // What is shown parses back to the same rules.
        AlertRules again;
        // The formatted text has to be valid input itself, including the empty text of an unset
        // no_audio_after and the "0" that " off " turns into.
        EXPECT_EQ(SetAlertRule(again, c.key, FormatAlertRule(rules, c.key)), "");
        // Equality of the structs shows that formatting loses nothing: "0.125" has to come back as
        // the same 125 ms, not as a rounded tenth of a second.
        EXPECT_EQ(again, rules) << c.key << " " << c.text;
    }
    AlertRules rules;
    ASSERT_EQ(SetAlertRule(rules, "channels", "1-64"), "");
    // Channel c sits in bit c - 1, so 64 channels fill the mask completely. This is the edge where
    // building a range with a shift by 64 would be undefined in C++.
    EXPECT_EQ(rules.channels, ~uint64_t(0));
}

// Many of these values sit just outside a limit (300.001, 12.5, 601, 0.499) or are number forms
// that a general float parser would take, such as "1e2" and "1.". "0.0001" lies within 0 to 300
// but is finer than the millisecond the delays are stored in.
TEST(AlertRules, BadValuesKeepTheRuleAndSayWhy) {
    struct Case {
        const char *key, *text, *message;
    } cases[] = {
        {"channels", "", "channels: a channel is missing in \"\""},
        {"channels", "1,,2", "channels: a channel is missing in \"1,,2\""},
        {"channels", "0", "channels: \"0\" is not a channel or range"},
        {"channels", "65", "channels: \"65\" is not a channel or range"},
        {"channels", "1-", "channels: \"1-\" is not a channel or range"},
        {"channels", "-3", "channels: \"-3\" is not a channel or range"},
        {"channels", "1-2-3", "channels: \"1-2-3\" is not a channel or range"},
        {"channels", "left", "channels: \"left\" is not a channel or range"},
        {"channels", "4-2", "channels: \"4-2\" runs backwards (write 2-4)"},
        {"channel_mode", "all", "channel_mode: \"all\" is neither loudest nor each"},
        {"restore_delay", "-1", "restore_delay: \"-1\" is not a delay from 0 to 300 seconds"},
        {"restore_delay", "300.001",
         "restore_delay: \"300.001\" is not a delay from 0 to 300 seconds"},
        {"restore_delay", "1e2", "restore_delay: \"1e2\" is not a delay from 0 to 300 seconds"},
        {"restore_delay", "1.", "restore_delay: \"1.\" is not a delay from 0 to 300 seconds"},
        {"restore_delay", "0.0001",
         "restore_delay: \"0.0001\" is not a delay from 0 to 300 seconds"},
        {"restore_delay", "99999999999999999999",
         "restore_delay: \"99999999999999999999\" is not a delay from 0 to 300 seconds"},
        {"restore_delay", "s", "restore_delay: \"s\" is not a delay from 0 to 300 seconds"},
        {"high_release", "12.5", "high_release: \"12.5\" is not a level from 0 to 12 dB"},
        {"high_release", "-3", "high_release: \"-3\" is not a level from 0 to 12 dB"},
        {"no_audio_after", "0",
         "no_audio_after: \"0\" is not a delay from 1 to 600 seconds (leave it empty to use the "
         "timeout)"},
        {"no_audio_after", "601",
         "no_audio_after: \"601\" is not a delay from 1 to 600 seconds (leave it empty to use the "
         "timeout)"},
        {"audio_hold", "0.499",
         "audio_hold: \"0.499\" is not a hold from 0.5 to 30 seconds (0 or off: none)"},
        {"audio_hold", "30.001", "audio_hold: \"30.001\" is not a hold from 0.5 to 30 seconds"},
        {"audio_hold", "-1", "audio_hold: \"-1\" is not a hold from 0.5 to 30 seconds"},
        {"volume", "3", "\"volume\" is not an alarm rule"},
    };
    for (const auto& c : cases) {
        AlertRules rules;
        // A value set beforehand makes a partial write visible: if the refused no_audio_after "0"
        // cleared the field, the comparison with the copy below would fail.
        rules.noAudioAfterMs = 5000;
        const AlertRules before = rules;
        const std::string message = SetAlertRule(rules, c.key, c.text);
        // Only as much of the message as the case spells out is compared, so the last two
        // audio_hold cases can leave off the hint in brackets. An empty message, meaning the value
        // was accepted, still fails here.
        EXPECT_EQ(message.substr(0, std::string(c.message).size()), c.message)
            << c.key << " " << c.text;
        EXPECT_EQ(rules, before) << c.key << " " << c.text;
    }
}

TEST(AlertRules, AMeterSectionOfTheFileAppliesItsRulesOnly) {
    const ConfFile conf = ParseConf("restore_delay = 9\n"
                                    "[meter 3]\n"
                                    "channels = 3-4\n"
                                    "http_port = 9000\n"
                                    "restore_delay = 5\n"
                                    "high_release = 20\n"
                                    "restore_delay = 10\n"
                                    "channel_mode = each\n"
                                    "audio_hold = 2.5\n");
    // Parsing does not judge values: high_release = 20 passes here and is refused only when the
    // rules are applied.
    ASSERT_TRUE(conf.errors.empty());
    AlertRules rules;
    const std::vector<ConfError> errors = ApplyAlertRules(*conf.Meter(3), rules);
    // One error means that http_port, a key that is no alarm rule, is passed over silently, unlike
    // "volume" given to SetAlertRule directly. It also guards the errors[0] below.
    ASSERT_EQ(errors.size(), 1u);
    // The line number counts from 1 over the whole text, not from the section header: high_release
    // is the fourth line under [meter 3] but the sixth of the file.
    EXPECT_EQ(FormatConfError(errors[0]),
              "tessaly.conf:6: high_release: \"20\" is not a level from 0 to 12 dB");
    AlertRules expected;
    // Bits 2 and 3, for channels 3 and 4.
    expected.channels = 0b1100;
    expected.mode = ChannelMode::Each;
    expected.restoreDelayMs = 10000; // the later line wins; global keys are not rules
    expected.audioHoldMs = 2500;
    // The high release is left at its default in the expected rules, so the refused 20 must change
    // nothing while the lines after it still apply.
    EXPECT_EQ(rules, expected);
    // A meter without a section keeps today's behaviour.
    AlertRules untouched;
    EXPECT_TRUE(ApplyAlertRules(*conf.Meter(1), untouched).empty());
    EXPECT_EQ(untouched, AlertRules{});
}

} // namespace
