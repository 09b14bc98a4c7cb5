// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly {

// Lines the meter sends on the status connection. Every one but the reject greeting ends in
// CR LF CR LF, so clients see the line followed by an empty line.
inline constexpr std::string_view kAckLine = "ACK\r\n\r\n";
inline constexpr std::string_view kNakLine = "NAK\r\n\r\n";
inline constexpr std::string_view kRejectGreeting =
    "\r\nMax connections exceeded to KORVEX Tessaly\r\n";

// Size of the meter's reply buffer; formatted lines never exceed kReplyBufferSize - 1 chars.
inline constexpr std::size_t kReplyBufferSize = 126;

// "AM 04x00\r\n\r\n" for state 4: the state as at least two digits, then a fixed "x00".
std::string FormatAlertLine(int state);

// "ID 02 01\r\n\r\n" for instance 2: the 0-based instance as at least two digits, then "01".
std::string FormatIdLine(int instance);

// A meter takes the first free port counting down from 9769; displays offer the same eight.
inline constexpr int kFirstStatusPort = 9769;
inline constexpr int kLastStatusPort = 9762;
inline constexpr int kStatusPortCount = 8;

constexpr int StatusPortForIndex(int k) {
    return kFirstStatusPort - k;
}

} // namespace tessaly
