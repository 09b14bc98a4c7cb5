// SPDX-License-Identifier: Apache-2.0
#include "meter/model/channel_readout.h"

#include <cstdio>

namespace tessaly::meter {

std::string ChannelReadoutText(const std::vector<ChannelLevel>& channels) {
    // Letters only where they cannot be misread: the first pair is left and right.
    const bool stereo =
        channels.size() == 2 && channels[0].channel == 1 && channels[1].channel == 2;
    std::string text;
    for (const ChannelLevel& ch : channels) {
        if (!text.empty()) text += "  ";
        text += stereo ? (ch.channel == 1 ? "L" : "R") : std::to_string(ch.channel);
        if (ch.peak == 0.0f) {
            text += " -INF";
        } else {
            char level[24];
            std::snprintf(level, sizeof level, " %.1f", double(ch.level));
            text += level;
        }
    }
    return text;
}

} // namespace tessaly::meter
