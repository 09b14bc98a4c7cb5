// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "meter/loudness/loudness_alarms.h"
#include "meter/loudness/loudness_rules.h"
#include "meter/loudness/loudness_text.h"

namespace tessaly::meter::loudness {
namespace {

// Checks how rule text is accepted, refused and formatted back, on which tick each alarm sets and
// clears, and how readings are worded for the window and the log. The timing tests drive the
// alarms by counted ticks, not by a clock, so the expected tick numbers follow from the rules and
// the input. Script plays a list of repeated inputs into one fresh set of alarms and returns its
// changes, which the timing table compares as a whole.
TEST(LoudnessRulesText, ValuesAreCheckedAndComeBackInTheirTextForm) {
    struct Case {
        const char* key;
        const char* value;
        const char* formatted; // nullptr: refused
    };
    // Neighbouring rows pin the limits: -70 passes and -70.1 is refused, a tolerance of 0.5 passes
    // and 0.05 is refused. Units and outer spaces are dropped, letter case is folded, and -2e1 is
    // refused because of its exponent form.
    const Case cases[] = {
        {"loudness_high", "-18", "-18"},
        {"loudness_high", " -18.5 LUFS ", "-18.5"},
        {"loudness_high", "off", ""},
        {"loudness_high", "", ""},
        {"loudness_high", "5", nullptr},
        {"loudness_high", "-23.0001", nullptr},
        {"loudness_high", "-2e1", nullptr},
        {"loudness_high", "loud", nullptr},
        {"loudness_low", "-70", "-70"},
        {"loudness_low", "-70.1", nullptr},
        {"true_peak_max", "-1 dBTP", "-1"},
        {"true_peak_max", "+2", "2"},
        {"true_peak_max", "4", nullptr},
        {"loudness_target", "-23", "-23"},
        {"loudness_tolerance", "0.5 LU", "0.5"},
        {"loudness_tolerance", "0.05", nullptr},
        {"loudness_tolerance", "off", nullptr},
        {"loudness_for", "2.5s", "2.5"},
        {"loudness_for", "0", nullptr},
        {"loudness_for", "601", nullptr},
        {"loudness_window", "3600", "3600"},
        {"loudness_window", "59", nullptr},
        {"loudness_layout", "5.1", "5.1"},
        {"loudness_layout", "PLAIN", "plain"},
        {"loudness_layout", "7.1", nullptr},
        {"loudness_relay", "A", "a"},
        {"loudness_relay", "none", "none"},
        {"loudness_relay", "c", nullptr},
        {"loudness_log_days", "365", "365"},
        {"loudness_log_days", "0", nullptr},
        {"loudness_log_days", "1.5", nullptr},
        {"loudness_colour", "red", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = '" + c.value + "'");
        LoudnessRules rules;
        rules.high = -10; // so that "off" shows it went
        // Taken after high is set, so a refused value can be shown to leave the rules exactly as
        // they were.
        const LoudnessRules before = rules;
        const std::string message = SetLoudnessRule(rules, c.key, c.value);
        if (c.formatted) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(FormatLoudnessRule(rules, c.key), c.formatted);
        } else {
            EXPECT_NE(message.find(c.key), std::string::npos) << message;
            EXPECT_EQ(rules, before);
        }
    }
    EXPECT_FALSE(LoudnessRules{}.high || LoudnessRules{}.low || LoudnessRules{}.truePeakMax ||
                 LoudnessRules{}.target)
        << "every loudness alarm is off by default";
}

// One tick of input: short-term, the tick's true peak, rolling integrated, whether
// audio is present and whether a source is measured.
struct TickIn {
    double s = -23, tp = -10, rolling = -23;
    bool audio = true, measuring = true;
};

struct Seen {
    int tick;
    LoudnessAlarm alarm;
    bool set;
    bool operator==(const Seen&) const = default;
};

// Ticks are numbered from 1 and run on across script entries, so four loud and four quiet ticks
// end at tick 8. The alarms live for the whole script, which carries the state of one entry into
// the next.
std::vector<Seen> Script(const LoudnessRules& rules,
                         const std::vector<std::pair<int, TickIn>>& script) {
    LoudnessAlarms alarms;
    std::vector<Seen> seen;
    int tick = 0;
    for (const auto& [count, in] : script)
        for (int i = 0; i < count; ++i) {
            ++tick;
            LoudnessValues v;
            v.shortTerm = in.s;
            v.truePeak = in.tp;
            v.rolling = in.rolling;
            for (const LoudnessAlarmChange& c : alarms.Tick(rules, v, in.measuring, in.audio))
                seen.push_back({tick, c.alarm, c.set});
        }
    return seen;
}

TEST(LoudnessAlarmTiming, EachAlarmSetsAndClearsAfterItsTime) {
    using A = LoudnessAlarm;
    // The default TickIn lies inside all of these limits (-23 between -40 and -20, peak -10 under
    // -1, rolling on target), so an entry names only the fields it changes.
    LoudnessRules all;
    all.forMs = 1000; // 4 ticks of 280 ms
    all.high = -20;
    all.low = -40;
    all.truePeakMax = -1;
    all.target = -23;
    all.tolerance = 1;
    struct Case {
        const char* name;
        std::vector<std::pair<int, TickIn>> script;
        std::vector<Seen> expected;
    };
    // Four loud ticks set High at tick 4. In the dip case the quiet ticks 5 to 7 are one short,
    // the loud ticks 8 and 9 start the count again, and quiet 10 to 13 clears at 13. True peak
    // skips the wait only when setting, a lost source when clearing.
    const std::vector<Case> cases = {
        {"loud for less than loudness_for: nothing", {{3, {.s = -15}}, {10, {}}}, {}},
        {"loud, then quiet again",
         {{4, {.s = -15}}, {3, {}}, {1, {}}},
         {{4, A::High, true}, {8, A::High, false}}},
        {"a dip shorter than loudness_for does not clear",
         {{4, {.s = -15}}, {3, {}}, {2, {.s = -15}}, {4, {}}},
         {{4, A::High, true}, {13, A::High, false}}},
        {"quiet with audio", {{4, {.s = -45}}}, {{4, A::Low, true}}},
        {"quiet without audio is for the no-audio alarm", {{20, {.s = -45, .audio = false}}}, {}},
        {"true peak over sets at once",
         {{1, {.tp = -0.5}}, {4, {}}},
         {{1, A::TruePeak, true}, {5, A::TruePeak, false}}},
        {"rolling integrated off target",
         {{4, {.rolling = -25}}, {4, {.rolling = -23.5}}},
         {{4, A::IntegratedOff, true}, {8, A::IntegratedOff, false}}},
        {"nothing measured yet is not off target", {{10, {.rolling = -INFINITY}}}, {}},
        {"a lost source clears at once",
         {{4, {.s = -15}}, {1, {.s = -15, .measuring = false}}},
         {{4, A::High, true}, {5, A::High, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Script(all, c.script), c.expected);
    }
    // These readings would break the limits used above; with the default rules there is no limit
    // to break.
    EXPECT_EQ(Script(LoudnessRules{}, {{20, {.s = -5, .tp = 3, .rolling = -5}}}),
              std::vector<Seen>{})
        << "the defaults raise nothing";
}

TEST(LoudnessAlarmTiming, RuleSwitchedOffClearsItsAlarmAtOnce) {
    LoudnessRules rules;
    rules.forMs = 1000;
    rules.high = -20;
    LoudnessAlarms alarms;
    LoudnessValues loud;
    loud.shortTerm = -10;
    // Four ticks of 280 ms make 1120 ms, the first count to cover the 1000 ms rule; three give
    // only 840.
    for (int i = 0; i < 4; ++i)
        alarms.Tick(rules, loud, true, true);
    ASSERT_TRUE(alarms.Active(LoudnessAlarm::High));
    EXPECT_EQ(alarms.ActiveNames(), "loudness_high");
    // The input stays at -10, so the clear can only come from the rule going away, without another
    // four ticks of waiting.
    rules.high.reset();
    const auto changes = alarms.Tick(rules, loud, true, true);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0].set);
    EXPECT_FALSE(alarms.AnyActive());
}

TEST(LoudnessTexts, WindowLineAndLogLine) {
    LoudnessValues v;
    v.momentary = -23.14;
    v.shortTerm = -22.9;
    v.integrated = -23.0;
    v.range = 4.2;
    v.truePeakMax = -1.2;
    v.rolling = -23.04;
    // The window text uses the Unicode minus sign and the log text a plain hyphen, so the two
    // expected strings differ in more than layout.
    EXPECT_EQ(LoudnessLine(v), "M \u221223.1  S \u221222.9  I \u221223.0 LUFS  LRA 4.2 LU  TP "
                               "\u22121.2 dBTP");
    EXPECT_EQ(LoudnessLogText(v),
              "loudness M -23.1 S -22.9 I -23.0 LUFS (rolling -23.0) LRA 4.2 LU TP max -1.2 dBTP");
    // Levels that were never measured print as a dash, while the range starts at 0.0.
    EXPECT_EQ(LoudnessLine(LoudnessValues{}),
              "M \u2014  S \u2014  I \u2014 LUFS  LRA 0.0 LU  TP \u2014 dBTP");
    // A peak of -0.01 rounds to zero at one decimal and must lose its sign; a zero with a minus
    // would not match.
    v.truePeakMax = -0.01;
    EXPECT_NE(LoudnessLine(v).find("TP 0.0 dBTP"), std::string::npos);
}

} // namespace
} // namespace tessaly::meter::loudness
