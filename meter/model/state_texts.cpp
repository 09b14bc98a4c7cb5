// SPDX-License-Identifier: Apache-2.0
#include "meter/model/state_texts.h"

#include <cstdio>

#include "meter/model/channel_readout.h"
#include "meter/model/connection_texts.h"

namespace tessaly::meter {

// Words the meter's state for its views. The functions keep no state of their own and none calls
// another, so they can be called in any order. An empty result means there is nothing to show.
// Channel lists and audio formats are worded by ChannelReadoutText and AudioFormatText.
std::string SourceStatusText(const SourceState& source) {
    switch (source.phase) {
    case SourcePhase::Unchosen:
        return "NDI Source";
    case SourcePhase::Picked:
        return source.listEntry;
    case SourcePhase::Cleared:
        return {};
    case SourcePhase::Disconnecting:
        return "Disconnecting";
    case SourcePhase::Closing:
        return "Closing current NDI connection";
    case SourcePhase::Failed:
        return "Failed to connect - try again";
    case SourcePhase::Connected:
        return source.address + " - " + source.name;
    case SourcePhase::Ended:
        return "No NDI source connected";
    case SourcePhase::Waiting:
        return "Waiting for a source matching '" + source.wanted + "'";
    }
    // Reached only if phase holds a value outside the enumerators. With no default case, a
    // compiler can still warn about a phase added without a text.
    return {};
}

std::string AudioStatusText(const SourceState& source) {
    switch (source.audio) {
    case SignalPhase::NotYet:
        return "No audio signal";
    case SignalPhase::Present:
        return AudioFormatText(source.audioFound.channels, source.audioFound.sampleRate);
    case SignalPhase::Ended:
        return "No audio";
    }
    return {};
}

std::string VideoStatusText(const SourceState& source) {
    switch (source.video) {
    case SignalPhase::NotYet:
        return "No video signal";
    case SignalPhase::Present:
        return "Video present";
    case SignalPhase::Ended:
        return "No video";
    }
    return {};
}

std::string ReadoutText(std::optional<double> peakDbu) {
    if (!peakDbu) return "-INF dBu";
    char text[32];
    // One decimal: a held peak of 0.5 has a level of about -2.02 and reads "-2.0 dBu". The width
    // of 2 never pads, since one decimal already takes three characters.
    std::snprintf(text, sizeof text, "%2.1f dBu", *peakDbu);
    return text;
}

std::string ChannelLineText(const MeterState& state) {
    if (state.rules.mode != ChannelMode::Each) return {};
    return ChannelReadoutText(state.levels.channels);
}

std::string TitleText(const MeterState& state) {
    // Zero or a negative number counts as not yet numbered.
    if (state.meterNumber <= 0) return {};
    return "KORVEX NDI® Velmora Meter No " + std::to_string(state.meterNumber) + "   (on port " +
           std::to_string(state.clients.port) + ")";
}

} // namespace tessaly::meter
