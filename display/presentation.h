// SPDX-License-Identifier: Apache-2.0
// The display's Qt-free rules: how a state code looks, how fonts follow the window size,
// which server lines and bus messages carry a state, and the port/meter texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::display {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};

struct StateLook {
    std::string_view text;
    Rgb background;
    Rgb textColour;
    bool bigFont; // state 0 uses the small regular face, every alert the big heavy one
};

// Null for codes outside 0..5, so foreign codes can never index the tables.
std::optional<StateLook> LookForState(int code);

// What the window shows before the first state arrives.
inline constexpr std::string_view kStartText = "Velmora Display";
inline constexpr Rgb kStartBackground{100, 100, 112};
inline constexpr int kStartSmallFontHeight = 60;
inline constexpr int kStartBigFontHeight = 80;

// Below this status area only the colour is shown.
inline constexpr int kMinTextWidth = 210;
inline constexpr int kMinTextHeight = 50;
inline constexpr int kMinWindowWidth = 40;
inline constexpr int kMinWindowHeight = 60;

struct SizeRule {
    bool textMode = false;
    int smallFontHeight = 0; // only meaningful with textMode
    int bigFontHeight = 0;
};

SizeRule SizeForArea(int cx, int cy);

// Upper-cases the first two characters in place (as the meter's handler does) and returns
// the state code of an 8-character "AM" line, read from offsets 3-4 like atoi; null for
// every other line. The code may lie outside 0..5.
std::optional<int> ProcessServerLine(std::span<char> line);

// The state carried by a status message, when the display should take it: an announcement
// (w == 3), no TCP connection, and from the watched meter (l >> 4). The code may lie
// outside 0..5.
std::optional<int> StateFromStatusMessage(int64_t w, int64_t l, bool serverConnected,
                                          int watchedMeter);

// Ports 9769..9762 belong to meters 1..8 (index 0..7).
int MeterIndexForPort(int port);
std::string PortMenuEntry(int index); // "9769   (Meter 1)"
std::string PortCaption(int port);    // "9769  (Meter 1)"
std::string WindowCaption(int port);  // "NDI® Velmora Slave Display No1" (UTF-8)
std::string ConnectionLostText(int meterIndex);
inline constexpr std::string_view kConnectionLostCaption = "Client Disconnected";

struct ConnectTarget {
    std::string host; // dotted IPv4
    int port = 0;
};

// "HOST[:PORT]" of the command line: HOST a dotted IPv4 address, PORT one of the eight meter
// ports (default 9769). Null when malformed.
std::optional<ConnectTarget> ParseConnectTarget(std::string_view text);

// The four numbers of a dotted IPv4 address, each 0..255; null otherwise.
std::optional<std::array<int, 4>> ParseIpv4(std::string_view text);

} // namespace tessaly::display
