// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <string>

#include "display/presentation.h"

using namespace tessaly::display;

namespace {

// Pins down the display's rules as tables of inputs and expected results: the look of a state
// code, font sizes for a window area, codes read from server lines and status messages, port texts
// and connect targets. The tests call the functions directly and compare what they return. Both
// readers hand on codes outside 0 to 5, and LookForState is where those codes end without a look.
// In the table loops SCOPED_TRACE names the row that failed.
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

// Codes 1 and 2 share their text and differ only in colours, so the text alone does not identify a
// state. Code 0 is the one state in the small font.
TEST(StateLook, TableOfTheSixStates) {
    struct Case {
        int code;
        const char* text;
        Rgb background;
        Rgb textColour;
        bool big;
    };
    const Case cases[] = {
        {0, "No NDI Source", {187, 228, 235}, kBlack, false},
        {1, "NO  AUDIO", {109, 3, 9}, kWhite, true},
        {2, "NO  AUDIO", {227, 6, 19}, kBlack, true},
        {3, "LOW  AUDIO", {254, 194, 58}, kBlack, true},
        {4, "OK  AUDIO", {90, 186, 71}, kBlack, true},
        {5, "HIGH  AUDIO", {227, 6, 140}, kBlack, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto look = LookForState(c.code);
        // Stops the test at a code without a look, before the empty optional is dereferenced
        // below.
        ASSERT_TRUE(look);
        EXPECT_EQ(look->text, c.text);
        EXPECT_EQ(look->background, c.background);
        EXPECT_EQ(look->textColour, c.textColour);
        EXPECT_EQ(look->bigFont, c.big);
    }
}

// ProcessServerLine can return -1 and StateFromStatusMessage 15, so such codes do reach this
// lookup.
TEST(StateLook, ForeignCodesHaveNoLook) {
    for (int code : {-1, 6, 15, 99})
        EXPECT_FALSE(LookForState(code)) << code;
}

// With m = min(cx / 4, cy), the small font is m / 2 and the big one 2 * m / 3. For 213 x 500, m is
// 53, which gives 26 and 106 / 3 = 35.
TEST(SizeRules, FontsFollowTheSmallerOfAQuarterWidthAndTheHeight) {
    struct Case {
        int cx, cy;
        bool text;
        int small, big;
    };
    const Case cases[] = {
        {800, 300, true, 100, 133}, // width bound: m = 200
        {1000, 120, true, 60, 80},  // height bound: m = 120
        {210, 50, true, 25, 33},    // the smallest area with text
        {209, 50, false, 0, 0},     {210, 49, false, 0, 0},
        {213, 500, true, 26, 35}, // m = 53, divisions truncate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cx) + "x" + std::to_string(c.cy));
        SizeRule rule = SizeForArea(c.cx, c.cy);
        EXPECT_EQ(rule.textMode, c.text);
        // Below 210 x 50 there is no text, so the zeros in those rows are fillers and are not
        // compared.
        if (c.text) {
            EXPECT_EQ(rule.smallFontHeight, c.small);
            EXPECT_EQ(rule.bigFontHeight, c.big);
        }
    }
}

TEST(ServerLines, OnlyEightCharacterAmLinesCarryACode) {
    struct Case {
        std::string line;
        std::optional<int> code;
    };
    const Case cases[] = {
        {"AM 04x00", 4},
        {"am 04x00", 4},
        {"aM 05x00", 5},
        {"AM 04x000", std::nullopt}, // nine characters
        {"AM 04x0", std::nullopt},
        {"AM 09x00", 9}, // out of range: the window drops it, the line still reads it
        {"AM  3x00", 3}, // atoi skips the blank
        {"AM -1x00", -1},
        {"AM x4x00", 0},  // no digits read as 0, like atoi
        {"AM 4xx00", 4},  // digits stop at the first non-digit
        {"AMx12345", 12}, // offsets 3-4, whatever stands at 2
        {"ID 00 01", std::nullopt},
        {"ACK", std::nullopt},
        {"A", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // ProcessServerLine changes its argument, so it gets a copy and the table stays const.
        std::string line = c.line;
        EXPECT_EQ(ProcessServerLine(line), c.code);
    }
}

TEST(ServerLines, FirstTwoLettersAreUpperCasedInPlace) {
    std::string line = "am 04x00";
    ProcessServerLine(line);
    EXPECT_EQ(line, "AM 04x00");
}

// The low four bits of l are the code and the bits above them the meter index: 0x14 is meter index
// 1 with code 4. For -1 the shift keeps the sign, giving index -1 and code 15.
TEST(StatusMessages, TakenOnlyAsAnnouncementWithoutConnectionFromTheWatchedMeter) {
    struct Case {
        int64_t w, l;
        bool connected;
        int watched;
        std::optional<int> code;
    };
    const Case cases[] = {
        {3, 0x14, false, 1, 4},
        {3, 0x14, true, 1, std::nullopt},  // a TCP connection drives the window
        {3, 0x14, false, 0, std::nullopt}, // another meter
        {2, 0x14, false, 1, std::nullopt}, // a state request
        {3, 0x05, false, 0, 5},
        {3, 0x7F, false, 7, 15}, // foreign code passed on; the window drops it
        {3, -1, false, -1, 15},  // arithmetic shift
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " " << c.l << " " << c.watched);
        EXPECT_EQ(StateFromStatusMessage(c.w, c.l, c.connected, c.watched), c.code);
    }
}

// Ports count down as meters count up: index = 9769 - port, and the texts show index + 1. Port
// 9766 is therefore index 3 and "Meter 4".
TEST(PortTexts, MenuEntriesCaptionsAndMessages) {
    EXPECT_EQ(PortMenuEntry(0), "9769   (Meter 1)");
    EXPECT_EQ(PortMenuEntry(7), "9762   (Meter 8)");
    EXPECT_EQ(PortCaption(9766), "9766  (Meter 4)");
    EXPECT_EQ(WindowCaption(9766), "NDI\u00AE Velmora Slave Display No4");
    EXPECT_EQ(MeterIndexForPort(9766), 3);
    EXPECT_EQ(ConnectionLostText(3), "Connction lost to\n\nNDI VelmoraMeter 4");
}

// Ports 9762 to 9769 are accepted. Leaving the port out means 9769, but a colon with nothing after
// it is an error.
TEST(ConnectTarget, HostAndOptionalMeterPort) {
    auto plain = ParseConnectTarget("10.0.0.7");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, "10.0.0.7");
    EXPECT_EQ(plain->port, 9769);
    auto withPort = ParseConnectTarget("127.0.0.1:9762");
    ASSERT_TRUE(withPort);
    EXPECT_EQ(withPort->host, "127.0.0.1");
    EXPECT_EQ(withPort->port, 9762);
    for (const char* bad : {"", "127.0.0.1:9770", "127.0.0.1:9761", "127.0.0.1:", "1.2.3",
                            "1.2.3.4.5", "256.0.0.1", "a.b.c.d", "1..2.3", "127.0.0.1:97x9"})
        EXPECT_FALSE(ParseConnectTarget(bad)) << bad;
}

} // namespace
