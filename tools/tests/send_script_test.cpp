// SPDX-License-Identifier: Apache-2.0
#include "tools/send_script.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaly::tools {
namespace {

// Every error must name the text that was wrong.
template <typename T> void ExpectError(const Result<T>& r, std::string_view named) {
    // The assertion returns from this helper before error() is called on a successful result; the
    // caller's loop goes on to its next case.
    ASSERT_FALSE(r.ok()) << "accepted '" << named << "'";
    std::string quoted = "'"; // appended, not "'" + string: GCC 12 -O3 warns falsely
    quoted += named;
    quoted += '\'';
    // The quotes are part of the search. A bare 0 could match inside another number in the
    // message, and an empty text would be found everywhere, whereas '' must really appear.
    EXPECT_NE(r.error().find(quoted), std::string::npos)
        << "'" << named << "' not named in: " << r.error();
}

using Kind = AudioOption::Kind;

// Successful results are compared as whole structs, so fields the text doesn't set must hold their
// defaults: "silence" still has hz 1000.
TEST(SendScript, AudioOption) {
    struct Good {
        const char* text;
        AudioOption expected;
    };
    for (const Good& g : {
             Good{"tone:-20", {Kind::Tone, -20, 1000}},
             Good{"tone:-20:440", {Kind::Tone, -20, 440}},
             Good{"tone:+6:997.5", {Kind::Tone, 6, 997.5}},
             Good{"tone:20", {Kind::Tone, 20, 1000}},
             Good{"tone:-120.5:1e3", {Kind::Tone, -120.5, 1000}},
             Good{"silence", {Kind::Silence, 0, 1000}},
             Good{"none", {Kind::None, 0, 1000}},
         }) {
        const auto r = ParseAudioOption(g.text);
        ASSERT_TRUE(r.ok()) << g.text << ": " << r.error();
        EXPECT_EQ(*r, g.expected) << g.text;
    }
    struct Bad {
        const char* text;
        const char* named; // the part the message must quote
    };
    // When a number is bad, the quoted part is that piece alone; when the form is wrong, it is the
    // whole option. So "tone:" must name the empty level, but "tone:-20:1000:5" must name itself.
    // 20.01 and 192001 lie just past the limits, and "Tone" shows that case matters.
    for (const Bad& b : {
             Bad{"", ""},
             Bad{"tone", "tone"},
             Bad{"tone:", ""},
             Bad{"tone:abc", "abc"},
             Bad{"tone:-20dB", "-20dB"},
             Bad{"tone:20.01", "20.01"},
             Bad{"tone:inf", "inf"},
             Bad{"tone:nan", "nan"},
             Bad{"tone:+-3", "+-3"},
             Bad{"tone:-20:0", "0"},
             Bad{"tone:-20:-5", "-5"},
             Bad{"tone:-20:192001", "192001"},
             Bad{"tone:-20:1000:5", "tone:-20:1000:5"},
             Bad{"Tone:-20", "Tone:-20"},
             Bad{"sine:-20", "sine:-20"},
             Bad{"silence:1", "silence:1"},
         }) {
        ExpectError(ParseAudioOption(b.text), b.named);
    }
}

// The good sizes include both ends of each range, 2x2 and 8192x4320; the bad ones step just
// outside them.
TEST(SendScript, VideoOption) {
    EXPECT_EQ(*ParseVideoOption("1920x1080"), (VideoOption{true, 1920, 1080}));
    EXPECT_EQ(*ParseVideoOption("2x2"), (VideoOption{true, 2, 2}));
    EXPECT_EQ(*ParseVideoOption("8192x4320"), (VideoOption{true, 8192, 4320}));
    EXPECT_EQ(*ParseVideoOption("none"), VideoOption{});
    struct Bad {
        const char* text;
        const char* named;
    };
    // The number with twenty nines doesn't fit a long long, so it fails as not a whole number, not
    // as out of range, and must still be quoted. "1920x" and "x1080" split into two pieces, one of
    // them empty, and the message must name that empty piece.
    for (const Bad& b : {
             Bad{"", ""},
             Bad{"1920", "1920"},
             Bad{"1920x", ""},
             Bad{"x1080", ""},
             Bad{"1x1080", "1"},
             Bad{"8193x1080", "8193"},
             Bad{"1920x4321", "4321"},
             Bad{"1920x1", "1"},
             Bad{"1920.5x1080", "1920.5"},
             Bad{"1920X1080", "1920X1080"},
             Bad{"1920x1080x3", "1920x1080x3"},
             Bad{"-2x2", "-2"},
             Bad{"99999999999999999999x2", "99999999999999999999"},
         }) {
        ExpectError(ParseVideoOption(b.text), b.named);
    }
}

TEST(SendScript, FrameRate) {
    EXPECT_EQ(*ParseFrameRate("30000/1001"), (FrameRate{30000, 1001}));
    EXPECT_EQ(*ParseFrameRate("50/1"), (FrameRate{50, 1}));
    // The largest int passes; one more, in the list below, must be refused and not wrap to a
    // negative number.
    EXPECT_EQ(*ParseFrameRate("2147483647/1"), (FrameRate{2147483647, 1}));
    for (const char* bad : {"", "50", "50/", "/1", "0/1", "50/0", "-50/1", "50/-1", "25.5/1",
                            "2147483648/1", "50/1/2"}) {
        const auto r = ParseFrameRate(bad);
        // Wrap puts the full fraction in front of the inner message, so one string serves as both
        // input and expected quote. "50/0" gives "bad frame rate '50/0': denominator '0' is
        // outside 1..2147483647".
        ExpectError(r, bad); // the whole text is quoted
    }
}

TEST(SendScript, FourCC) {
    EXPECT_EQ(*ParseFourCC("UYVY"), kNdiFourCC_UYVY);
    EXPECT_EQ(*ParseFourCC("uyva"), kNdiFourCC_UYVA);
    EXPECT_EQ(*ParseFourCC("BGRA"), kNdiFourCC_BGRA);
    EXPECT_EQ(*ParseFourCC("bgrx"), kNdiFourCC_BGRX);
    EXPECT_EQ(*ParseFourCC("RgbA"), kNdiFourCC_RGBA);
    EXPECT_EQ(*ParseFourCC("RGBX"), kNdiFourCC_RGBX);
    // "UYV" and "UYVYY" differ from a known name only in length; "NV12" and "I420" have the right
    // length but aren't in the table.
    for (const char* bad : {"", "NV12", "UYV", "UYVYY", "I420"})
        ExpectError(ParseFourCC(bad), bad);
    EXPECT_EQ(FourCCName(kNdiFourCC_RGBX), "RGBX");
    EXPECT_EQ(FourCCName(kNdiFourCC_UYVA), "UYVA");
    EXPECT_EQ(FourCCName(NdiFourCC(NdiMakeFourCC('N', 'V', '1', '2'))), "????");
}

TEST(SendScript, ChannelsAndRates) {
    EXPECT_EQ(*ParseChannelCount("1"), 1);
    EXPECT_EQ(*ParseChannelCount("64"), 64);
    // 0 and 65 sit just outside the range. "2ch" and "1.0" begin with a valid integer, so they
    // pass only if the whole text isn't checked.
    for (const char* bad : {"0", "65", "", "2ch", "-1", "1.0"})
        ExpectError(ParseChannelCount(bad), bad);
    EXPECT_EQ(*ParseSampleRate("8000"), 8000);
    EXPECT_EQ(*ParseSampleRate("48000"), 48000);
    EXPECT_EQ(*ParseSampleRate("384000"), 384000);
    for (const char* bad : {"7999", "384001", "48k", "", "44100.0"})
        ExpectError(ParseSampleRate(bad), bad);
}

// Each accepted word is taken through both functions, from text to Tally to echo. The echo is
// compared character by character, so a change in attribute order or spacing fails here.
TEST(SendScript, TallyAndEcho) {
    struct Case {
        const char* text;
        Tally tally;
        const char* echo;
    };
    for (const Case& c : {
             Case{"program", Tally::Program,
                  R"(<ndi_tally_echo on_program="true" on_preview="false"/>)"},
             Case{"preview", Tally::Preview,
                  R"(<ndi_tally_echo on_program="false" on_preview="true"/>)"},
             Case{"both", Tally::Both, R"(<ndi_tally_echo on_program="true" on_preview="true"/>)"},
             Case{"none", Tally::None,
                  R"(<ndi_tally_echo on_program="false" on_preview="false"/>)"},
         }) {
        const auto r = ParseTally(c.text);
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(*r, c.tally);
        EXPECT_EQ(TallyEchoText(*r), c.echo);
    }
    // Tally words must be lower case, unlike pixel format names. States can't be combined with a
    // comma; "both" is the word for that.
    for (const char* bad : {"", "Program", "pgm", "program,preview"})
        ExpectError(ParseTally(bad), bad);
}

TEST(SendScript, Script) {
    using K = ScriptSegment::Kind;
    // Mixes kinds with and without a level, and includes a plus sign and an exponent. The expected
    // list also fixes the order of the segments and a dbfs of 0 where the kind has no level; for
    // loud, dbfs holds the LUFS value.
    const auto r = ParseScript("tone:-20:2.5,silence:1,none:0.5,gone:3,tone:+3:1e-3,loud:-23:4");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, (std::vector<ScriptSegment>{{K::Tone, -20, 2.5},
                                              {K::Silence, 0, 1},
                                              {K::None, 0, 0.5},
                                              {K::Gone, 0, 3},
                                              {K::Tone, 3, 1e-3},
                                              {K::Loud, -23, 4}}));
    EXPECT_EQ(ParseScript("gone:1")->size(), 1u);
    EXPECT_EQ(
        *ParseScript("still:2,black:0.5,novideo:3"),
        (std::vector<ScriptSegment>{{K::Still, 0, 2}, {K::Black, 0, 0.5}, {K::NoVideo, 0, 3}}));

    struct Bad {
        const char* text;
        const char* named;
    };
    // For a wrong number of parts the quoted segment comes from ParseScript, and for a bad value
    // the inner message quotes just that piece. Leading and trailing commas give an empty segment,
    // which must be refused. Spaces aren't trimmed, so " 1" is no number. The loudness values -71
    // and 1 are one step beyond the limits.
    for (const Bad& b : {
             Bad{"", ""},
             Bad{"tone:-20:1,", ""},
             Bad{",silence:1", ""},
             Bad{"tone:-20", "tone:-20"},
             Bad{"tone:-20:1:440", "tone:-20:1:440"},
             Bad{"tone:21:1", "21"},
             Bad{"tone:x:1", "x"},
             Bad{"silence:0", "0"},
             Bad{"silence:-1", "-1"},
             Bad{"silence:inf", "inf"},
             Bad{"silence:nan", "nan"},
             Bad{"silence", "silence"},
             Bad{"gone:1:2", "gone:1:2"},
             Bad{"still:-2:1", "still:-2:1"},
             Bad{"pause:1", "pause"},
             Bad{"silence:1,tone:-20:1,wait:2", "wait:2"},
             Bad{"silence: 1", " 1"},
             Bad{"loud:-71:1", "-71"},
             Bad{"loud:1:1", "1"},
             Bad{"loud:-23", "loud:-23"},
         }) {
        ExpectError(ParseScript(b.text), b.named);
    }
    // The position of the bad segment is reported too.
    EXPECT_NE(ParseScript("silence:1,none:1,gone:x").error().find("segment 3"), std::string::npos);
}

TEST(SendScript, EscapeLineFeeds) {
    EXPECT_EQ(EscapeLineFeeds(""), "");
    EXPECT_EQ(EscapeLineFeeds("<a/>"), "<a/>");
    // The doubled backslashes in the expected text stand for one backslash each, followed by the
    // letter n. Spaces after a line feed must survive, and so must the escape for the last one.
    EXPECT_EQ(EscapeLineFeeds("<a>\n  <b/>\n</a>\n"), "<a>\\n  <b/>\\n</a>\\n");
    EXPECT_EQ(EscapeLineFeeds("\n\n"), "\\n\\n");
    EXPECT_EQ(EscapeLineFeeds("tab\there\r"), "tab\there\r"); // only line feeds change
}

} // namespace
} // namespace tessaly::tools
