// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "meter/model/connection_texts.h"

using namespace tessaly::meter;

// Checks the fixed texts and small conversions around an NDI connection: the format and product
// XML compared with exact strings, the audio format label, the tally echo parser and the frame
// rate test. The functions are called with plain values and share no state in these tests, so the
// cases can run in any order.
TEST(ConnectionTexts, FormatTextIsExact) {
    const std::string& text = FormatConnectionText();
    // The size catches a character added or lost in the lines that the checks below do not
    // compare.
    EXPECT_EQ(text.size(), 635u);
    EXPECT_TRUE(text.starts_with("<ndi_format>\n   <video_format xres=\"1920\" yres=\"1080\" "
                                 "frame_rate_n=\"30000\" frame_rate_d=\"1200\" "
                                 "aspect_ratio=\"1.77778\" progressive=\"true\"/>\n"));
    EXPECT_NE(text.find("\n   <video_format xres=\"720\" yres=\"576\" frame_rate_n=\"30000\" "
                        "frame_rate_d=\"1200\" aspect_ratio=\"1.33333\" progressive=\"true\"/>\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("\n   <audio_format no_channels=\"4\" sample_rate=\"48000\"/>\n"
                               "   <audio_format no_channels=\"2\" sample_rate=\"48000\"/>\n"
                               "</ndi_format>"));
    // Seven breaks make eight lines, since the closing tag has none after it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
}

TEST(ConnectionTexts, ProductTextIsExact) {
    const std::string gap(14, ' ');
    EXPECT_EQ(ProductConnectionText(), "<ndi_product long_name=\"NDI Receiver-Transmitter.\"" +
                                           gap + "short_name=\"NDI VelmoraMeter\"" + gap +
                                           "manufacturer=\"KORVEX Computer Services\"" + gap +
                                           "version=\"1.203.000\"" + gap + "session=\"default\"" +
                                           gap + "model_name=\"S1\"" + gap +
                                           "serial=\"ABCDEFG\"/>");
}

// One decimal is kept even for whole values, and dividing 44100 by 1000 as integers would lose the
// .1.
TEST(ConnectionTexts, AudioFormat) {
    EXPECT_EQ(AudioFormatText(2, 48000), "2 Ch - 48.0 KHz");
    EXPECT_EQ(AudioFormatText(16, 44100), "16 Ch - 44.1 KHz");
    EXPECT_EQ(AudioFormatText(1, 8000), "1 Ch - 8.0 KHz");
}

// The result is a single state, not a bit mask: program and preview together give 1, not 3. An
// echo with both off gives 0, which must stay distinct from nullopt for text that is not a usable
// echo.
TEST(ConnectionTexts, TallyEcho) {
    struct Case {
        const char* text;
        std::optional<int> tally;
    } cases[] = {
        {R"(<ndi_tally_echo on_program="true" on_preview="false"/>)", 1},
        {R"(<ndi_tally_echo on_program="true" on_preview="true"/>)", 1},
        {R"(<ndi_tally_echo on_program="false" on_preview="true"/>)", 2},
        {R"(<ndi_tally_echo on_program="false" on_preview="false"/>)", 0},
        // on_program counts only as the first attribute.
        {R"(<ndi_tally_echo on_preview="true" on_program="true"/>)", 2},
        {R"(<ndi_tally_echo on_preview="false" on_program="true"/>)", 0},
        {R"(<ndi_format/>)", std::nullopt},
        {R"(<ndi_tally_echo/>)", std::nullopt}, // no blank after the name
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseTallyEcho(c.text), c.tally) << c.text;
}

// The ratio decides, not the numerator: 30000/1200 is 25 and passes, while 30000/1001 is about
// 29.97 and does not. A zero denominator has to give false rather than divide.
TEST(ConnectionTexts, ReferenceFromFrameRate) {
    struct Case {
        int n, d;
        bool ebu;
    } cases[] = {{25, 1, true},        {50, 1, true},  {30000, 1200, true}, {30000, 1001, false},
                 {60000, 1001, false}, {24, 1, false}, {30, 1, false},      {25, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsEbuFrameRate(c.n, c.d), c.ebu) << c.n << "/" << c.d;
}
