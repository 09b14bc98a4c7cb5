// SPDX-License-Identifier: Apache-2.0
// The alarm state that events, hooks and metrics follow, from the flashing alert codes.
#include <gtest/gtest.h>

#include "meter/monitoring/alarm_state.h"

using namespace tessaly::meter::events;

namespace {

struct Step {
    int code;
    bool receiving;
    const char* changedTo; // nullptr: no event
};

std::string Text(const FieldValue* v) {
    return v ? std::get<std::string>(*v) : "<none>";
}

} // namespace

TEST(AlarmStateTracker, FlashPhasesAreOneStateAndEachRealChangeOneEvent) {
    const std::vector<Step> steps = {
        {0, true, nullptr}, // connected, nothing measured yet
        {4, true, "ok"},
        {4, true, nullptr},
        {2, true, "no_audio"}, // NO AUDIO flash: bright, dark, bright
        {1, true, nullptr},
        {2, true, nullptr},
        {4, true, "ok"},       // recovery is an event like the others
        {1, true, "no_audio"}, // missing-frames flash: dark, no source, dark
        {0, true, nullptr},
        {1, true, nullptr},
        {0, false, "no_source"}, // the capture ended: a real loss
        {0, false, nullptr},
        {3, true, "low_audio"},
        {5, true, "high_audio"},
        {4, true, "ok"},
        {0, true, "no_audio"}, // audio frames stop (video goes on): the flash may start
        {1, true, nullptr},    // with its "no source" phase, still no audio
        {0, true, nullptr},
        {5, true, "high_audio"},
        {0, true, "no_audio"},
        {9, true, "no_source"}, // a code out of range never passes for a good state
    };
    AlarmStateTracker tracker(1000);
    int64_t now = 1000;
    for (size_t i = 0; i < steps.size(); ++i) {
        now += 280;
        auto event = tracker.Update(steps[i].code, steps[i].receiving, -20.0, now);
        if (!steps[i].changedTo) {
            EXPECT_FALSE(event) << "step " << i;
            continue;
        }
        ASSERT_TRUE(event) << "step " << i;
        EXPECT_EQ(Text(event->fields.size() > 1 ? &event->fields[1].value : nullptr),
                  steps[i].changedTo)
            << "step " << i;
        EXPECT_EQ(AlarmStateName(tracker.Current()), steps[i].changedTo);
        EXPECT_EQ(tracker.SinceMs(), now);
    }
    const auto& changes = tracker.ChangesInto();
    EXPECT_EQ(changes[size_t(AlarmState::Ok)], 3u);
    EXPECT_EQ(changes[size_t(AlarmState::NoAudio)], 4u);
    EXPECT_EQ(changes[size_t(AlarmState::NoSource)], 2u);
    EXPECT_EQ(changes[size_t(AlarmState::LowAudio)], 1u);
    EXPECT_EQ(changes[size_t(AlarmState::HighAudio)], 2u);
}

TEST(AlarmStateTracker, EventTellsFromToLevelAndHowLongThePreviousStateLasted) {
    AlarmStateTracker tracker(10'000);
    ASSERT_TRUE(tracker.Update(4, true, -3.0, 12'000));
    auto event = tracker.Update(2, true, -61.56, 15'360, 1);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, EventKind::AlertStateChanged);
    EventRecord r{1, 15'360, event->kind, event->fields};
    EXPECT_EQ(Text(r.Find("from")), "ok");
    EXPECT_EQ(Text(r.Find("to")), "no_audio");
    EXPECT_DOUBLE_EQ(std::get<double>(*r.Find("level_dbu")), -61.6);
    EXPECT_EQ(std::get<int64_t>(*r.Find("previous_lasted_ms")), 3360);
    EXPECT_EQ(std::get<int64_t>(*r.Find("channel")), 1);
}
