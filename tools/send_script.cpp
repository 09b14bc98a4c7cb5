// SPDX-License-Identifier: Apache-2.0
#include "tools/send_script.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

namespace tessaly::tools {
namespace {

// Turns option text into typed values, or into a Failure whose message quotes the offending text.
// The option parsers cut their text with Split, hand the pieces to range-checking helpers built on
// ToNumber, and use Wrap to put the whole option in front of a piece's own message. ParseScript
// does the same for each comma-separated segment through ParseSegment. The functions share only
// constants, so they can be called in any order.
constexpr double kMaxDbfs = 20.0;
constexpr double kMaxToneHz = 192000.0; // Nyquist at the highest sample rate

std::string Quote(std::string_view text) {
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "'" + std::string.
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    out += text;
    out += '\'';
    return out;
}

// The pieces are views into text and stay valid only as long as its characters do. Empty pieces
// are kept: "tone:" gives "tone" and "", and an empty text gives one empty piece, so front() on
// the result is valid.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A leading '+' is natural for a gain ("+6") but from_chars rejects it; one is allowed
// before a digit, never before another sign.
std::optional<std::string_view> WithoutPlus(std::string_view text) {
    if (text.empty() || text.front() != '+') return text;
    text.remove_prefix(1);
    // Without this test "+-3" would reach from_chars as "-3" and be read as minus three.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return {};
    return text;
}

// Whole text only; from_chars alone would accept a valid prefix.
template <typename T> std::optional<T> ToNumber(std::string_view text) {
    const auto digits = WithoutPlus(text);
    if (!digits || digits->empty()) return {};
    T value{};
    const char* last = digits->data() + digits->size();
    const auto [end, ec] = std::from_chars(digits->data(), last, value);
    // ec reports text without a number and values too large for T; the end check catches a tail,
    // as in "-20dB", where parsing stops at the 'd'. For double, "inf" and "nan" still get
    // through, so the callers test isfinite.
    if (ec != std::errc() || end != last) return {};
    return value;
}

// Both bounds are inclusive. Parsing as long long lets 2147483648 be reported as outside the range
// instead of wrapping; a text too long even for long long fails in ToNumber and is reported as not
// a whole number. Callers that narrow the result to int rely on passing bounds that fit.
Result<long long> IntegerIn(std::string_view what, std::string_view text, long long lo,
                            long long hi) {
    const auto v = ToNumber<long long>(text);
    if (!v) return Failure{std::string(what) + " " + Quote(text) + " is not a whole number"};
    if (*v < lo || *v > hi)
        return Failure{std::string(what) + " " + Quote(text) + " is outside " + std::to_string(lo) +
                       ".." + std::to_string(hi)};
    return *v;
}

// Only the top is limited, and +20 itself passes; a very low level such as -120.5 is accepted.
Result<double> Level(std::string_view text) {
    const auto v = ToNumber<double>(text);
    if (!v || !std::isfinite(*v)) return Failure{"level " + Quote(text) + " is not a number"};
    if (*v > kMaxDbfs) return Failure{"level " + Quote(text) + " is above +20 dBFS"};
    return *v;
}

Result<double> Frequency(std::string_view text) {
    const auto v = ToNumber<double>(text);
    if (!v || !std::isfinite(*v)) return Failure{"frequency " + Quote(text) + " is not a number"};
    if (*v <= 0 || *v > kMaxToneHz)
        return Failure{"frequency " + Quote(text) + " is outside (0, 192000] Hz"};
    return *v;
}

// Fractions and exponents are accepted, so "1e-3" is one millisecond; zero is refused.
Result<double> Seconds(std::string_view text) {
    const auto v = ToNumber<double>(text);
    if (!v || !std::isfinite(*v)) return Failure{"duration " + Quote(text) + " is not a number"};
    if (*v <= 0) return Failure{"duration " + Quote(text) + " is not positive"};
    return *v;
}

// Only error() is used on bad, so a failed Result of whatever value type fits. The messages nest:
// "tone:abc" gives "bad audio 'tone:abc': level 'abc' is not a number".
template <typename T> Failure Wrap(std::string_view what, std::string_view text, const T& bad) {
    return Failure{"bad " + std::string(what) + " " + Quote(text) + ": " + bad.error()};
}

// Fields that a kind doesn't use keep their defaults, so dbfs stays 0 for silence. The "expected
// ..." messages leave out the segment's text, because ParseScript adds it together with the
// position.
Result<ScriptSegment> ParseSegment(std::string_view text) {
    const auto parts = Split(text, ':');
    const std::string_view kind = parts.front();
    ScriptSegment seg;
    // Index of the duration piece: 1 for kinds that take only a time, 2 where a level comes first.
    // Each branch checks the number of parts, which keeps this index in bounds.
    size_t durationAt = 1;
    if (kind == "tone") {
        if (parts.size() != 3) return Failure{"expected tone:DBFS:SECONDS"};
        const auto level = Level(parts[1]);
        if (!level) return Failure{level.error()};
        seg.kind = ScriptSegment::Kind::Tone;
        seg.dbfs = *level;
        durationAt = 2;
    } else if (kind == "loud") {
        if (parts.size() != 3) return Failure{"expected loud:LUFS:SECONDS"};
        const auto v = ToNumber<double>(parts[1]);
        // isfinite is needed beside the range tests: comparisons with NaN are false, so "nan"
        // would pass both of them.
        if (!v || !std::isfinite(*v) || *v < -70 || *v > 0)
            return Failure{"loudness " + Quote(parts[1]) + " is not from -70 to 0 LUFS"};
        seg.kind = ScriptSegment::Kind::Loud;
        seg.dbfs = *v;
        durationAt = 2;
    } else if (kind == "silence" || kind == "none" || kind == "gone" || kind == "still" ||
               kind == "black" || kind == "novideo") {
        if (parts.size() != 2) return Failure{"expected " + std::string(kind) + ":SECONDS"};
        // The condition above admits six words, so the last arm can only mean "novideo". A word
        // added there needs an arm here too, or it would turn into NoVideo.
        seg.kind = kind == "silence" ? ScriptSegment::Kind::Silence
                   : kind == "none"  ? ScriptSegment::Kind::None
                   : kind == "gone"  ? ScriptSegment::Kind::Gone
                   : kind == "still" ? ScriptSegment::Kind::Still
                   : kind == "black" ? ScriptSegment::Kind::Black
                                     : ScriptSegment::Kind::NoVideo;
    } else {
        return Failure{"unknown kind " + Quote(kind) +
                       " (tone, loud, silence, none, gone, still, black or novideo)"};
    }
    const auto seconds = Seconds(parts[durationAt]);
    if (!seconds) return Failure{seconds.error()};
    seg.seconds = *seconds;
    return seg;
}

// Used in both directions, by ParseFourCC and FourCCName. The names must be upper case, because
// ParseFourCC raises only the user's letters before comparing.
constexpr std::array<std::pair<std::string_view, NdiFourCC>, 6> kFourCCs = {{
    {"UYVY", kNdiFourCC_UYVY},
    {"UYVA", kNdiFourCC_UYVA},
    {"BGRA", kNdiFourCC_BGRA},
    {"BGRX", kNdiFourCC_BGRX},
    {"RGBA", kNdiFourCC_RGBA},
    {"RGBX", kNdiFourCC_RGBX},
}};

} // namespace

// The two plain words must match the whole text, so "silence:1" goes on to the tone check and is
// refused there.
Result<AudioOption> ParseAudioOption(std::string_view text) {
    if (text == "silence") return AudioOption{AudioOption::Kind::Silence};
    if (text == "none") return AudioOption{AudioOption::Kind::None};
    const auto parts = Split(text, ':');
    if (parts.front() != "tone")
        return Failure{"bad audio " + Quote(text) + ": expected tone:DBFS[:HZ], silence or none"};
    if (parts.size() < 2 || parts.size() > 3)
        return Failure{"bad audio " + Quote(text) + ": expected tone:DBFS[:HZ]"};
    AudioOption option{AudioOption::Kind::Tone};
    const auto level = Level(parts[1]);
    if (!level) return Wrap("audio", text, level);
    option.dbfs = *level;
    // Without a third piece hz keeps its default of 1000. "tone:-20:" does have one, an empty one,
    // and fails in Frequency.
    if (parts.size() == 3) {
        const auto hz = Frequency(parts[2]);
        if (!hz) return Wrap("audio", text, hz);
        option.hz = *hz;
    }
    return option;
}

// "none" is the default VideoOption, with enabled false. The separator is a lower-case 'x' only:
// "1920X1080" stays in one piece and is refused.
Result<VideoOption> ParseVideoOption(std::string_view text) {
    if (text == "none") return VideoOption{};
    const auto parts = Split(text, 'x');
    if (parts.size() != 2)
        return Failure{"bad video " + Quote(text) + ": expected WIDTHxHEIGHT or none"};
    const auto w = IntegerIn("width", parts[0], 2, 8192);
    if (!w) return Wrap("video", text, w);
    const auto h = IntegerIn("height", parts[1], 2, 4320);
    if (!h) return Wrap("video", text, h);
    return VideoOption{true, int(*w), int(*h)};
}

// The fraction is kept as written, not reduced: "50/2" gives {50, 2}. The INT32_MAX limits make
// the casts to int lossless.
Result<FrameRate> ParseFrameRate(std::string_view text) {
    const auto parts = Split(text, '/');
    if (parts.size() != 2)
        return Failure{"bad frame rate " + Quote(text) + ": expected N/D, e.g. 30000/1001"};
    const auto n = IntegerIn("numerator", parts[0], 1, INT32_MAX);
    if (!n) return Wrap("frame rate", text, n);
    const auto d = IntegerIn("denominator", parts[1], 1, INT32_MAX);
    if (!d) return Wrap("frame rate", text, d);
    return FrameRate{int(*n), int(*d)};
}

Result<NdiFourCC> ParseFourCC(std::string_view text) {
    for (const auto& [name, value] : kFourCCs) {
        // Comparing the lengths first keeps text[i] in bounds and refuses beginnings such as
        // "UYV".
        bool same = text.size() == name.size();
        for (size_t i = 0; same && i < name.size(); ++i) {
            const char c = text[i];
            same = (c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) == name[i];
        }
        if (same) return value;
    }
    return Failure{"bad pixel format " + Quote(text) +
                   ": expected UYVY, UYVA, BGRA, BGRX, RGBA or RGBX"};
}

std::string_view FourCCName(NdiFourCC fourcc) {
    for (const auto& [name, value] : kFourCCs) {
        if (value == fourcc) return name;
    }
    return "????";
}

// No Wrap here or in ParseSampleRate: the text is the whole option, and IntegerIn already quotes
// it.
Result<int> ParseChannelCount(std::string_view text) {
    const auto v = IntegerIn("channel count", text, 1, 64);
    if (!v) return Failure{v.error()};
    return int(*v);
}

Result<int> ParseSampleRate(std::string_view text) {
    const auto v = IntegerIn("sample rate", text, 8000, 384000);
    if (!v) return Failure{v.error()};
    return int(*v);
}

Result<Tally> ParseTally(std::string_view text) {
    if (text == "program") return Tally::Program;
    if (text == "preview") return Tally::Preview;
    if (text == "both") return Tally::Both;
    if (text == "none") return Tally::None;
    return Failure{"bad tally " + Quote(text) + ": expected program, preview, both or none"};
}

std::string TallyEchoText(Tally tally) {
    const bool program = tally == Tally::Program || tally == Tally::Both;
    const bool preview = tally == Tally::Preview || tally == Tally::Both;
    return std::string("<ndi_tally_echo on_program=\"") + (program ? "true" : "false") +
           "\" on_preview=\"" + (preview ? "true" : "false") + "\"/>";
}

Result<std::vector<ScriptSegment>> ParseScript(std::string_view text) {
    // Split would return one empty piece for an empty text, and the error would then blame segment
    // 1 instead of saying that there are none.
    if (text.empty()) return Failure{"bad script '': no segments"};
    std::vector<ScriptSegment> segments;
    const auto parts = Split(text, ',');
    // The first bad segment ends the parse, and no partial list is returned. Positions in messages
    // count from 1. A trailing comma leaves an empty last segment, which fails as an unknown kind.
    for (size_t i = 0; i < parts.size(); ++i) {
        auto seg = ParseSegment(parts[i]);
        if (!seg)
            return Failure{"bad script segment " + std::to_string(i + 1) + " " + Quote(parts[i]) +
                           ": " + seg.error()};
        segments.push_back(*seg);
    }
    return segments;
}

std::string EscapeLineFeeds(std::string_view text) {
    std::string out;
    // A starting size only: each line feed adds one character beyond it, and the string grows as
    // needed.
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

} // namespace tessaly::tools
