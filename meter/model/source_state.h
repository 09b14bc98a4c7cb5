// SPDX-License-Identifier: Apache-2.0
// What the meter knows of its watched source, as numbers and phases: the capture reports
// it, the meter keeps it, and each view words it (meter/model/state_texts.h).
#pragma once

#include <cstdint>
#include <string>

namespace tessaly::meter {

// The level reference: EBU (-16 dB) or SMPTE (-20 dB); a source's frame rate chooses it.
enum class Reference : uint8_t { Ebu, Smpte };

enum class ConnectionPicture { Idle, AudioVideo, VideoOnly, AudioOnly };

// Where the watched source's connection stands, as the source line tells it.
enum class SourcePhase : uint8_t {
    Unchosen,      // nothing chosen since the start
    Picked,        // an entry of the source list was chosen (listEntry)
    Cleared,       // the list closed without a choice
    Disconnecting, // the list opened: the capture stops
    Closing,       // chosen while connected: the connection closes first
    Failed,        // no receiver could be made
    Connected,     // a receiver for address and name: the probe, then the capture
    Ended,         // the capture ended
    Waiting,       // --source has matched nothing for a while
};

// Whether audio or video was found: not yet since the start, found by the probe, or
// gone with the capture that found it.
enum class SignalPhase : uint8_t { NotYet, Present, Ended };

struct AudioFormat {
    int sampleRate = 0; // Hz; 0: none
    int channels = 0;
    bool operator==(const AudioFormat&) const = default;
};

struct VideoFormat {
    int width = 0;
    int height = 0;
    int frameRateN = 0;
    int frameRateD = 0;
    bool operator==(const VideoFormat&) const = default;
};

struct SourceState {
    SourcePhase phase = SourcePhase::Unchosen;
    std::string listEntry;     // Picked: the entry as the source list shows it
    std::string name, address; // the source chosen last
    std::string wanted;        // --source: the text a name must contain; empty: none
    bool receiving = false;    // the probe found frames and the capture runs
    ConnectionPicture picture = ConnectionPicture::Idle;
    SignalPhase audio = SignalPhase::NotYet;
    AudioFormat audioFound; // the probe's first audio frame
    SignalPhase video = SignalPhase::NotYet;
    VideoFormat videoFound; // the probe's first picture
    AudioFormat format;     // the last audio frame's; zeros when none is captured
    int tally = 0;          // 0 off air, 1 program, 2 preview
};

} // namespace tessaly::meter
