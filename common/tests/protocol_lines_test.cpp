// SPDX-License-Identifier: Apache-2.0
#include "common/bus_messages.h"
#include "common/protocol_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaly {
namespace {

using namespace std::string_literals;

TEST(ProtocolLines, FixedLinesAreExactBytes) {
    EXPECT_EQ(kAckLine, "ACK\r\n\r\n");
    EXPECT_EQ(kAckLine.size(), 7u);
    EXPECT_EQ(kNakLine, "NAK\r\n\r\n");
    EXPECT_EQ(kNakLine.size(), 7u);
    EXPECT_EQ(kRejectGreeting, "\r\nMax connections exceeded to KORVEX Tessaly\r\n");
    EXPECT_EQ(kRejectGreeting.size(), 46u);
}

TEST(ProtocolLines, AlertLineForEveryState) {
    const char* expected[] = {
        "AM 00x00\r\n\r\n", "AM 01x00\r\n\r\n", "AM 02x00\r\n\r\n",
        "AM 03x00\r\n\r\n", "AM 04x00\r\n\r\n", "AM 05x00\r\n\r\n",
    };
    for (int state = 0; state <= 5; ++state) {
        SCOPED_TRACE(state);
        const std::string line = FormatAlertLine(state);
        EXPECT_EQ(line, expected[state]);
        // Displays rely on this fixed layout: 8 characters then CR LF CR LF.
        EXPECT_EQ(line.size(), 12u);
    }
}

TEST(ProtocolLines, IdLine) {
    EXPECT_EQ(FormatIdLine(1), "ID 01 01\r\n\r\n");
    EXPECT_EQ(FormatIdLine(2), "ID 02 01\r\n\r\n");
    EXPECT_EQ(FormatIdLine(31), "ID 31 01\r\n\r\n");
}

TEST(ProtocolLines, ValuesOutsideTwoDigitsFollowPrintf) {
    // "%0.2d" is a minimum width, not a fixed one, and keeps the sign.
    EXPECT_EQ(FormatIdLine(100), "ID 100 01\r\n\r\n");
    EXPECT_EQ(FormatAlertLine(-1), "AM -01x00\r\n\r\n");
}

TEST(ProtocolLines, StatusPortsCountDownFrom9769) {
    for (int k = 0; k < kStatusPortCount; ++k)
        EXPECT_EQ(StatusPortForIndex(k), 9769 - k);
    EXPECT_EQ(StatusPortForIndex(0), kFirstStatusPort);
    EXPECT_EQ(StatusPortForIndex(kStatusPortCount - 1), kLastStatusPort);
}

TEST(BusMessages, NamesAndParameters) {
    // Registered names must match byte for byte across every program on the desktop.
    EXPECT_EQ(kInstanceMessageName, "Tamrik-UK-NDI-HLQ1");
    EXPECT_EQ(kStatusMessageName, "Tamrik-UK-NDI-HLQ2");
    EXPECT_EQ(kBusRequest, 2);
    EXPECT_EQ(kBusResponse, 3);
}

} // namespace
} // namespace tessaly
