// SPDX-License-Identifier: Apache-2.0
// The HID reports of the common USB relay boards (16c0:05df, product "USBRelayN"):
// 9-byte feature reports whose first byte is the report id 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::relay {

inline constexpr std::uint16_t kRelayVendorId = 0x16C0;
inline constexpr std::uint16_t kRelayProductId = 0x05DF;
inline constexpr std::size_t kReportSize = 9;
// The status byte holds one bit per channel, so no board can have more.
inline constexpr int kMaxChannels = 8;

using Report = std::array<std::uint8_t, kReportSize>;

struct StatusReport {
    std::string serial;
    std::uint8_t channelBits = 0; // bit k-1 = channel k on
};

// "USBRelayN" -> N (1..8); nullopt for any other product string.
std::optional<int> ChannelCountFromProduct(std::string_view product);

// The report that switches one channel on or off.
Report EncodeSwitchReport(std::uint8_t channel, bool on);

// Reads a status feature report as returned by the board (report id included);
// nullopt when the board sent too little.
std::optional<StatusReport> DecodeStatusReport(std::span<const std::uint8_t> report);

// The status bits that can belong to a board with this many channels.
unsigned ChannelMask(int channels);

} // namespace tessaly::relay
