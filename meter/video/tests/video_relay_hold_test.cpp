// SPDX-License-Identifier: Apache-2.0
// The relay a picture condition takes over: held while the condition lasts, the audio
// alarm's own switching put back afterwards, and nothing changed without a chosen relay.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "meter/video/video_relay_hold.h"

using tessaly::meter::RelaySwitch;
using tessaly::meter::VideoRelayHold;

namespace {

// One step: the audio alarm switching ("A1 on" = channel 1 on), the picture condition
// ("V set" / "V clear"), or the rule changing ("R a", "R b", "R none").
struct Case {
    const char* name;
    char relay;
    std::vector<std::string> steps;
    // What reached the board, in order ("1 on", "2 off").
    std::vector<std::string> board;
};

std::vector<std::string> Replay(const Case& c) {
    VideoRelayHold hold;
    hold.Configure(c.relay, 1, 2);
    std::vector<std::string> board;
    auto note = [&](const std::optional<RelaySwitch>& s) {
        if (s) board.push_back(std::to_string(s->channel) + (s->on ? " on" : " off"));
    };
    for (const std::string& step : c.steps) {
        if (step[0] == 'A')
            note(hold.Audio(step[1] - '0', step.substr(3) == "on"));
        else if (step[0] == 'V')
            note(hold.Video(step == "V set"));
        else
            note(hold.Configure(step == "R a" ? 'a' : step == "R b" ? 'b' : 0, 1, 2));
    }
    return board;
}

TEST(VideoRelayHold, HoldsTheChosenRelayWhileAConditionLasts) {
    const Case cases[] = {
        {"none: the audio alarm's switches pass unchanged and the picture moves nothing",
         0,
         {"A2 on", "V set", "A2 off", "A1 on", "V clear", "A1 off"},
         {"2 on", "2 off", "1 on", "1 off"}},
        {"a: A closes with the condition and opens after it",
         'a',
         {"A2 on", "V set", "V clear"},
         {"2 on", "1 on", "1 off"}},
        {"a: the NO AUDIO flash does not open A while the picture is bad; its last "
         "wish (on) stays after",
         'a',
         {"V set", "A1 on", "A1 off", "A1 on", "V clear"},
         {"1 on"}},
        {"a: the flash's last wish was off: A opens when the picture recovers",
         'a',
         {"A1 on", "V set", "A1 off", "V clear"},
         {"1 on", "1 off"}},
        {"b: the OK contact opens with the condition, B's other switches wait",
         'b',
         {"A2 on", "V set", "A2 on", "A1 on", "V clear"},
         {"2 on", "2 off", "1 on", "2 on"}},
        {"b: the audio alarm left OK meanwhile: B stays open after",
         'b',
         {"A2 on", "V set", "A2 off", "V clear"},
         {"2 on", "2 off"}},
        {"b: already open (no audio OK yet): nothing to switch", 'b', {"V set", "V clear"}, {}},
        {"a condition that goes on tick after tick switches once",
         'a',
         {"V set", "V set", "V set", "V clear", "V clear"},
         {"1 on", "1 off"}},
        {"the rule set to none during a hold gives the relay back to the audio alarm",
         'b',
         {"A2 on", "V set", "R none", "A2 off", "A2 on", "V clear"},
         {"2 on", "2 off", "2 on", "2 off", "2 on"}},
        {"from a to b during a hold: A back, then B held at the next tick",
         'a',
         {"A2 on", "V set", "R b", "V set", "V clear"},
         {"2 on", "1 on", "1 off", "2 off", "2 on"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Replay(c), c.board) << c.name;
}

} // namespace
