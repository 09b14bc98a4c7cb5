// SPDX-License-Identifier: Apache-2.0
// Parsers for the sender's command-line options, and small text helpers of the tool.
// Every parser names the offending text in its error message.
#pragma once

#include "platform/ndi/ndi_runtime.h"
#include "tools/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace tessaly::tools {

inline constexpr double kDefaultToneHz = 1000.0;

// "tone:DBFS[:HZ]", "silence" or "none".
struct AudioOption {
    enum class Kind { Tone, Silence, None };
    Kind kind = Kind::None;
    double dbfs = 0.0;
    double hz = kDefaultToneHz;
    bool operator==(const AudioOption&) const = default;
};
Result<AudioOption> ParseAudioOption(std::string_view text);

// "WxH" (2..8192 x 2..4320) or "none".
struct VideoOption {
    bool enabled = false;
    int width = 0;
    int height = 0;
    bool operator==(const VideoOption&) const = default;
};
Result<VideoOption> ParseVideoOption(std::string_view text);

// "N/D", both positive.
struct FrameRate {
    int numerator = 0;
    int denominator = 1;
    bool operator==(const FrameRate&) const = default;
};
Result<FrameRate> ParseFrameRate(std::string_view text);

// UYVY, UYVA, BGRA, BGRX, RGBA or RGBX, in either case.
Result<NdiFourCC> ParseFourCC(std::string_view text);
// Upper-case name; "????" for a value not listed above.
std::string_view FourCCName(NdiFourCC fourcc);

Result<int> ParseChannelCount(std::string_view text); // 1..64
Result<int> ParseSampleRate(std::string_view text);   // 8000..384000 Hz

enum class Tally { None, Program, Preview, Both };
// "program", "preview", "both" or "none".
Result<Tally> ParseTally(std::string_view text);
// The metadata a receiver echoes for a tally state, e.g.
// <ndi_tally_echo on_program="true" on_preview="false"/>
std::string TallyEchoText(Tally tally);

// One step of a --script: "tone:DBFS:SECONDS", "loud:LUFS:SECONDS" (noise measuring that
// loudness, -70 to 0), "silence:SECONDS", "none:SECONDS" (no audio sent), "gone:SECONDS"
// (the source withdrawn), or, with the --audio sound going on, "still:SECONDS" (the last
// picture repeated), "black:SECONDS" (black pictures) and "novideo:SECONDS" (no pictures).
struct ScriptSegment {
    enum class Kind { Tone, Silence, None, Gone, Loud, Still, Black, NoVideo };
    Kind kind = Kind::None;
    double dbfs = 0.0; // Tone: dBFS; Loud: LUFS
    double seconds = 0.0;
    bool operator==(const ScriptSegment&) const = default;
};
// Comma-separated segments, run in order; at least one.
Result<std::vector<ScriptSegment>> ParseScript(std::string_view text);

// Each line feed becomes the two characters backslash and 'n', so that a metadata
// payload prints on one line.
std::string EscapeLineFeeds(std::string_view text);

} // namespace tessaly::tools
