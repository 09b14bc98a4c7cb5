// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/relay/relay_reports.h"

namespace tessaly::relay {
namespace {

// Checks the report code on fixed inputs, with no bus or device. Product names are tried on both
// sides of the one-digit range 1 to 8, switch reports are compared byte by byte, and status
// reports cover full, short and unprintable serials. Reports under nine bytes must be refused.
TEST(RelayReports, ChannelCountFromProduct) {
    const struct {
        const char* product;
        std::optional<int> channels;
    } cases[] = {
        {"USBRelay1", 1},  {"USBRelay2", 2},  {"USBRelay8", 8},   {"USBRelay0", {}},
        {"USBRelay9", {}}, {"USBRelay", {}},  {"USBRelay2x", {}}, {"USBRelay16", {}},
        {"usbrelay2", {}}, {"HIDRelay2", {}}, {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChannelCountFromProduct(c.product), c.channels) << c.product;
    }
}

TEST(RelayReports, SwitchReportCarriesCommandAndChannel) {
    EXPECT_EQ(EncodeSwitchReport(1, true), (Report{0x00, 0xFF, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(EncodeSwitchReport(2, false), (Report{0x00, 0xFD, 2, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(EncodeSwitchReport(8, true), (Report{0x00, 0xFF, 8, 0, 0, 0, 0, 0, 0}));
}

TEST(RelayReports, StatusReportGivesSerialAndChannelBits) {
    // Bytes 1 to 5 are the serial and byte 8 the status; 0x11 and 0x22 between them must not show
    // up in either.
    const std::vector<std::uint8_t> full{0, 'A', 'B', 'C', 'D', 'E', 0x11, 0x22, 0x05};
    const auto status = DecodeStatusReport(full);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->serial, "ABCDE");
    EXPECT_EQ(status->channelBits, 0x05);

    // Bytes between serial and status byte are not part of the serial.
    const std::vector<std::uint8_t> shortSerial{0, 'Q', 'W', 0, 'X', 'Y', 'Z', 'Z', 0x80};
    // The zero after QW ends the serial, so X and Y are left out although they lie within its five
    // bytes.
    const auto shortStatus = DecodeStatusReport(shortSerial);
    ASSERT_TRUE(shortStatus);
    EXPECT_EQ(shortStatus->serial, "QW");
    EXPECT_EQ(shortStatus->channelBits, 0x80);

    const std::vector<std::uint8_t> garbled{0, 'A', 0x01, 0xC3, 'D', 'E', 0, 0, 0};
    // 0x01 and 0xC3 each become one question mark, so the length stays five.
    EXPECT_EQ(DecodeStatusReport(garbled)->serial, "A??DE");
}

TEST(RelayReports, TooShortStatusReportIsRejected) {
    // One byte short, so the status byte at index 8 is missing.
    const std::vector<std::uint8_t> eight{0, 'A', 'B', 'C', 'D', 'E', 0, 0};
    EXPECT_FALSE(DecodeStatusReport(eight));
    EXPECT_FALSE(DecodeStatusReport({}));
}

} // namespace
} // namespace tessaly::relay
