// SPDX-License-Identifier: Apache-2.0
// The relay a picture condition may take over (video_relay = a | b): while a condition
// holds, relay A is held on (the alarm contact closes) or relay B off (the OK contact
// opens). The audio alarm keeps switching as before; its wish for the held relay is
// remembered and put back when the picture recovers. With no relay chosen every switch
// passes through unchanged.
#pragma once

#include <map>
#include <optional>

namespace tessaly::meter {

struct RelaySwitch {
    int channel = 0;
    bool on = false;
    bool operator==(const RelaySwitch&) const = default;
};

class VideoRelayHold {
public:
    // relay: 'a', 'b' or 0 (none); the board's channel numbers of A and B. A hold on a
    // channel no longer chosen ends: the switch that puts the audio alarm's wish back.
    std::optional<RelaySwitch> Configure(char relay, int channelA, int channelB);

    // The audio alarm asks for a switch: what to do on the board now (nothing while the
    // channel is held).
    std::optional<RelaySwitch> Audio(int channel, bool on);
    // Whether any picture condition holds, after each tick: the switch to make now.
    std::optional<RelaySwitch> Video(bool conditionHolds);

    bool Holding() const { return held_ != 0; }

private:
    int Chosen() const;
    // What the audio alarm last asked for (off when it never asked: the board starts
    // with every relay off).
    bool Wish(int channel) const;
    std::optional<RelaySwitch> Release();

    char relay_ = 0;
    int channelA_ = 1, channelB_ = 2;
    int held_ = 0;        // the channel held, 0 while none is
    bool heldOn_ = false; // the state it is held in
    std::map<int, bool> wishes_;
};

} // namespace tessaly::meter
