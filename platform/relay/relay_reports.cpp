// SPDX-License-Identifier: Apache-2.0
#include "platform/relay/relay_reports.h"

namespace tessaly::relay {
namespace {

// Translates between relay reports and plain values: a product name into a channel count, a switch
// command into bytes, and status bytes into a serial and channel bits. Nothing here does I/O or
// keeps state. A product name or status report that does not fit gives nullopt, while ChannelMask
// clamps its count.
constexpr std::string_view kProductPrefix = "USBRelay";
constexpr std::uint8_t kCommandOn = 0xFF;
constexpr std::uint8_t kCommandOff = 0xFD;
constexpr std::size_t kSerialOffset = 1;
constexpr std::size_t kSerialLength = 5;
constexpr std::size_t kStatusOffset = 8;

} // namespace

std::optional<int> ChannelCountFromProduct(std::string_view product) {
    if (!product.starts_with(kProductPrefix)) return std::nullopt;
    const std::string_view digits = product.substr(kProductPrefix.size());
    // Exactly one digit from 1 to 8 passes, so USBRelay16 is not taken for one channel.
    if (digits.size() != 1 || digits[0] < '1' || digits[0] > '0' + kMaxChannels) {
        return std::nullopt;
    }
    return digits[0] - '0';
}

Report EncodeSwitchReport(std::uint8_t channel, bool on) {
    Report report{};
    // Byte 0 stays 0 as the report id; channel 2 on gives 00 FF 02 and six zeros.
    report[1] = on ? kCommandOn : kCommandOff;
    report[2] = channel;
    return report;
}

std::optional<StatusReport> DecodeStatusReport(std::span<const std::uint8_t> report) {
    if (report.size() < kReportSize) return std::nullopt;
    StatusReport status;
    for (std::size_t i = 0; i < kSerialLength; ++i) {
        const std::uint8_t c = report[kSerialOffset + i];
        if (c == 0) break;
        // The serial ends up in logs and lists, so keep it printable.
        status.serial.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    status.channelBits = report[kStatusOffset];
    return status;
}

unsigned ChannelMask(int channels) {
    if (channels <= 0) return 0;
    // Also keeps the shift below the width of unsigned.
    if (channels >= kMaxChannels) return 0xFFu;
    return (1u << channels) - 1u;
}

} // namespace tessaly::relay
