// SPDX-License-Identifier: Apache-2.0
#include "display/presentation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "common/alert_state.h"
#include "common/protocol_lines.h"

namespace tessaly::display {
namespace {

// Turns state codes, server lines, bus messages and window sizes into the texts, colours and
// heights the window shows. A state code comes in either as a server line or as a bus message;
// both readers may return a code the table lacks, and LookForState is the gate that refuses it.
// Port helpers count down from kFirstStatusPort, so a higher meter has a lower port. Nothing is
// remembered between calls.
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

// The state code is the index, so the order of rows matters. States 1 and 2 share a text and
// differ in colour alone.
constexpr std::array<StateLook, 6> kLooks{{
    {"No NDI Source", {187, 228, 235}, kBlack, false},
    {"NO  AUDIO", {109, 3, 9}, kWhite, true},
    {"NO  AUDIO", {227, 6, 19}, kBlack, true},
    {"LOW  AUDIO", {254, 194, 58}, kBlack, true},
    {"OK  AUDIO", {90, 186, 71}, kBlack, true},
    {"HIGH  AUDIO", {227, 6, 140}, kBlack, true},
}};

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Five characters at most keep the value far from overflow. Comparing `end` with the end of the
// text refuses trailing characters: "2x" stops at the x.
std::optional<int> ParseNumber(std::string_view text, int low, int high) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

} // namespace

std::optional<StateLook> LookForState(int code) {
    if (!IsValidAlertState(code)) return std::nullopt;
    return kLooks[static_cast<size_t>(code)];
}

SizeRule SizeForArea(int cx, int cy) {
    if (cx < kMinTextWidth || cy < kMinTextHeight) return {};
    // An area of 800 x 300 gives min(200, 300) = 200, so heights 100 and 133; 1000 x 120 gives
    // 120, so 60 and 80.
    const int m = std::min(cx / 4, cy);
    return {true, m / 2, 2 * m / 3};
}

std::optional<int> ProcessServerLine(std::span<char> line) {
    for (size_t i = 0; i < std::min<size_t>(2, line.size()); ++i)
        line[i] = Upper(line[i]);
    if (line.size() != 8 || line[0] != 'A' || line[1] != 'M') return std::nullopt;
    // Only offsets 3-4 belong to the code; atoi gives the C library's reading of them.
    const char digits[3] = {line[3], line[4], '\0'};
    return std::atoi(digits);
}

std::optional<int> StateFromStatusMessage(int64_t w, int64_t l, bool serverConnected,
                                          int watchedMeter) {
    // The low four bits are the code, the rest the meter index: 0x13 is code 3 from index 1.
    if (w != 3 || serverConnected || (l >> 4) != watchedMeter) return std::nullopt;
    return static_cast<int>(l & 15);
}

int MeterIndexForPort(int port) {
    return kFirstStatusPort - port;
}

std::string PortMenuEntry(int index) {
    char text[64];
    std::snprintf(text, sizeof text, "%d   (Meter %d)", StatusPortForIndex(index), index + 1);
    return text;
}

std::string PortCaption(int port) {
    char text[64];
    std::snprintf(text, sizeof text, "%d  (Meter %d)", port, kFirstStatusPort + 1 - port);
    return text;
}

std::string WindowCaption(int port) {
    char text[64];
    std::snprintf(text, sizeof text, "NDI\u00AE Velmora Slave Display No%d",
                  kFirstStatusPort + 1 - port);
    return text;
}

std::string ConnectionLostText(int meterIndex) {
    char text[64];
    std::snprintf(text, sizeof text, "Connction lost to\n\nNDI VelmoraMeter %d", meterIndex + 1);
    return text;
}

std::optional<std::array<int, 4>> ParseIpv4(std::string_view text) {
    std::array<int, 4> parts{};
    size_t start = 0;
    for (size_t i = 0; i < 4; ++i) {
        // The last part takes the whole rest, so "1.2.3.4.5" leaves "4.5", which ParseNumber
        // refuses.
        const size_t end = i < 3 ? text.find('.', start) : text.size();
        if (end == std::string_view::npos) return std::nullopt;
        auto part = ParseNumber(text.substr(start, end - start), 0, 255);
        if (!part) return std::nullopt;
        parts[i] = *part;
        start = end + 1;
    }
    return parts;
}

std::optional<ConnectTarget> ParseConnectTarget(std::string_view text) {
    ConnectTarget target{std::string(text), kFirstStatusPort};
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        // A second colon lands in the port text and fails there, as does an empty port.
        auto port = ParseNumber(text.substr(colon + 1), kLastStatusPort, kFirstStatusPort);
        if (!port) return std::nullopt;
        target.port = *port;
        target.host = std::string(text.substr(0, colon));
    }
    if (!ParseIpv4(target.host)) return std::nullopt;
    return target;
}

} // namespace tessaly::display
