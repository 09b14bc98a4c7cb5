// SPDX-License-Identifier: Apache-2.0
#include "meter/app/meter_arguments.h"

#include <gtest/gtest.h>

namespace tessaly::meter {
namespace {

// Each ParseMeterArguments call below fills a fresh MeterArguments, so no option taken by one call
// can satisfy the checks of another.
TEST(MeterArguments, TakesItsOptions) {
    MeterArguments a;
    EXPECT_EQ(ParseMeterArguments({"--source", "Cam 1", "--headless"}, a).kind,
              ParseResult::Kind::Run);
    EXPECT_EQ(a.source, "Cam 1");
    EXPECT_TRUE(a.headless);

    // The settings options are kept as given, in order, for checking once the devices
    // are known; the flags without values are taken.
    MeterArguments full;
    // Both ways of giving a value are mixed here: as the next argument and after an equals sign.
    // Flags stand between them, so a flag must not swallow the argument that follows it.
    EXPECT_EQ(ParseMeterArguments({"--ok-high", "20", "--no-save", "--main-device=none",
                                   "--list-devices", "--ok-high", "21"},
                                  full)
                  .kind,
              ParseResult::Kind::Run);
    EXPECT_TRUE(full.noSave);
    EXPECT_TRUE(full.listDevices);
    // The repeated option stays twice, in the order given, and the parser doesn't merge the two.
    // Names lose their dashes in front but keep the one inside, unlike the rule keys further down,
    // which use underscores.
    const std::vector<std::pair<std::string, std::string>> given = {
        {"ok-high", "20"}, {"main-device", "none"}, {"ok-high", "21"}};
    EXPECT_EQ(full.settings, given);

    // An empty command line is a valid run, not a usage error, and leaves the defaults untouched.
    MeterArguments none;
    EXPECT_EQ(ParseMeterArguments({}, none).kind, ParseResult::Kind::Run);
    EXPECT_EQ(none.source, "");
    EXPECT_FALSE(none.headless);
    EXPECT_FALSE(none.noSave);
    EXPECT_TRUE(none.settings.empty());
}

TEST(MeterArguments, RefusesWhatItDoesNotKnow) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--sauce", "x"}, "unknown option '--sauce'"},
        {{"--source"}, "--source needs a value (TEXT)"},
        {{"--source", ""}, "--source needs a non-empty TEXT"},
        {{"Cam"}, "unexpected argument 'Cam'"},
        {{"--headless=yes"}, "--headless takes no value"},
        {{"--ok-low"}, "--ok-low needs a value (DB)"},
    };
    // The whole message is compared, so the table also fixes the placeholder each option shows for
    // its value: TEXT for the source, DB for a level.
    for (const Case& c : cases) {
        MeterArguments a;
        const ParseResult r = ParseMeterArguments(c.args, a);
        EXPECT_EQ(r.kind, ParseResult::Kind::UsageError) << c.error;
        EXPECT_EQ(r.error, c.error);
    }
}

// The option has three outcomes to keep apart: not given, given as an address, and given as off.
TEST(MeterArguments, HttpTakesAnAddressAndPortOrOff) {
    MeterArguments a;
    ASSERT_EQ(ParseMeterArguments({"--http", "[::1]:9800"}, a).kind, ParseResult::Kind::Run);
    ASSERT_TRUE(a.http);
    // The brackets only separate an IPv6 address from its port; the stored address is without
    // them.
    EXPECT_EQ(*a.http, (net::HttpListen{true, "::1", 9800}));
    MeterArguments off;
    ASSERT_EQ(ParseMeterArguments({"--http=off"}, off).kind, ParseResult::Kind::Run);
    // Off is a value of its own: the optional is filled and its enabled flag is false. Left out,
    // the optional stays empty, as checked below.
    ASSERT_TRUE(off.http);
    EXPECT_FALSE(off.http->enabled);
    MeterArguments none;
    ParseMeterArguments({}, none);
    EXPECT_FALSE(none.http) << "the file and the defaults decide";

    // Refused are an address without a port, port 0, a host name in place of a numeric address,
    // and a word other than off.
    for (const char* bad : {"127.0.0.1", "127.0.0.1:0", "localhost:9770", "on"}) {
        MeterArguments b;
        const ParseResult r = ParseMeterArguments({"--http", bad}, b);
        EXPECT_EQ(r.kind, ParseResult::Kind::UsageError) << bad;
        // Searching backwards from position 0 finds the text only at the very start, so this is a
        // prefix check. The reason after the colon may be worded freely.
        EXPECT_EQ(r.error.rfind("--http " + std::string(bad) + ": ", 0), 0u) << r.error;
    }
}

TEST(MeterArguments, AlarmRuleOptionsAreCheckedAndKeptAsKeys) {
    MeterArguments a;
    ASSERT_EQ(ParseMeterArguments({"--channels", "1-4", "--channel-mode=each", "--restore-delay",
                                   "2.5", "--high-release", "3 dB", "--no-audio-after", "120s",
                                   "--audio-hold", "3"},
                                  a)
                  .kind,
              ParseResult::Kind::Run);
    // Keys as the configuration file spells them, so one setter serves both.
    const std::vector<std::pair<std::string, std::string>> rules = {
        {"channels", "1-4"},      {"channel_mode", "each"},   {"restore_delay", "2.5"},
        {"high_release", "3 dB"}, {"no_audio_after", "120s"}, {"audio_hold", "3"}};
    // Values are checked but stored as typed, units included: "3 dB" and "120s" are not turned
    // into numbers here.
    EXPECT_EQ(a.alertRules, rules);
    EXPECT_TRUE(a.settings.empty());

    // A bad value is a usage error naming the option, not the file's key.
    const std::vector<std::string> refused[] = {
        {"--channels", "0-2"},      {"--channels", "4-1"},       {"--channel-mode", "worst"},
        {"--restore-delay", "301"}, {"--restore-delay", "-1"},   {"--high-release", "12.5"},
        {"--no-audio-after", "0"},  {"--no-audio-after", "601"}, {"--channels"},
        {"--audio-hold", "0.4"},    {"--audio-hold", "31"},
    };
    // Several of these lie just outside a range: 301 and -1 seconds for the restore delay, 0 and
    // 601 for the silence time, 0.4 and 31 for the hold. The lone option has no value at all.
    for (const auto& args : refused) {
        MeterArguments bad;
        const ParseResult r = ParseMeterArguments(args, bad);
        EXPECT_EQ(r.kind, ParseResult::Kind::UsageError) << args[0];
        EXPECT_TRUE(r.error.starts_with(args[0])) << r.error;
        // A refused value must not reach the list, or a caller could apply a rule that was
        // reported as an error.
        EXPECT_TRUE(bad.alertRules.empty()) << args[0];
    }
}

TEST(MeterArguments, PictureRuleOptionsAreCheckedAndKeptApart) {
    MeterArguments a;
    ASSERT_EQ(ParseMeterArguments({"--freeze-after", "off", "--freeze-noise", "-50dB",
                                   "--black-after=3", "--black-level", "8", "--black-ratio", "95%",
                                   "--video-after", "4", "--video-relay", "b"},
                                  a)
                  .kind,
              ParseResult::Kind::Run);
    const std::vector<std::pair<std::string, std::string>> rules = {
        {"freeze_after", "off"}, {"freeze_noise", "-50dB"}, {"black_after", "3"},
        {"black_level", "8"},    {"black_ratio", "95%"},    {"video_after", "4"},
        {"video_relay", "b"}};
    EXPECT_EQ(a.videoRules, rules);
    // Picture and alarm rules are both lists of key and value pairs, so an option filed in the
    // wrong list would go unnoticed without this check.
    EXPECT_TRUE(a.alertRules.empty());
    const std::vector<std::string> refused[] = {
        {"--freeze-after", "0"}, {"--freeze-noise", "3dB"}, {"--black-level", "101"},
        {"--video-after", "x"},  {"--video-relay", "c"},    {"--video-relay"},
    };
    for (const auto& args : refused) {
        MeterArguments bad;
        const ParseResult r = ParseMeterArguments(args, bad);
        // The last entry of the table covers a missing value, the others a value out of range or
        // not understood; all must end as the same kind of result.
        EXPECT_EQ(r.kind, ParseResult::Kind::UsageError) << args[0];
        EXPECT_TRUE(r.error.starts_with(args[0])) << r.error;
        EXPECT_TRUE(bad.videoRules.empty()) << args[0];
    }
}

} // namespace
} // namespace tessaly::meter
