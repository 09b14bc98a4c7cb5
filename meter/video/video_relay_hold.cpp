// SPDX-License-Identifier: Apache-2.0
#include "meter/video/video_relay_hold.h"

namespace tessaly::meter {

int VideoRelayHold::Chosen() const {
    return relay_ == 'a' ? channelA_ : relay_ == 'b' ? channelB_ : 0;
}

bool VideoRelayHold::Wish(int channel) const {
    const auto it = wishes_.find(channel);
    return it != wishes_.end() && it->second;
}

// Ends the hold and asks for a switch only if the remembered wish differs from the held state: A
// held on with a wish of off yields off.
std::optional<RelaySwitch> VideoRelayHold::Release() {
    const int channel = held_;
    held_ = 0;
    if (Wish(channel) == heldOn_) return std::nullopt;
    return RelaySwitch{channel, Wish(channel)};
}

std::optional<RelaySwitch> VideoRelayHold::Configure(char relay, int channelA, int channelB) {
    relay_ = relay == 'a' || relay == 'b' ? relay : 0;
    channelA_ = channelA;
    channelB_ = channelB;
    // The state is compared as well as the channel, because A and B are held in opposite states.
    const bool stillChosen = held_ != 0 && Chosen() == held_ && (relay_ == 'a') == heldOn_;
    if (held_ != 0 && !stillChosen) return Release();
    return std::nullopt;
}

std::optional<RelaySwitch> VideoRelayHold::Audio(int channel, bool on) {
    // Stored even while the channel is held, or Release would put back an outdated wish.
    wishes_[channel] = on;
    if (held_ != 0 && channel == held_) return std::nullopt;
    return RelaySwitch{channel, on};
}

std::optional<RelaySwitch> VideoRelayHold::Video(bool conditionHolds) {
    if (conditionHolds && held_ == 0) {
        const int channel = Chosen();
        if (channel == 0) return std::nullopt;
        held_ = channel;
        heldOn_ = relay_ == 'a';
        // The board is already in the held state; the hold still stands and blocks later audio
        // switches.
        if (Wish(channel) == heldOn_) return std::nullopt;
        return RelaySwitch{channel, heldOn_};
    }
    if (!conditionHolds && held_ != 0) return Release();
    return std::nullopt;
}

} // namespace tessaly::meter
