// SPDX-License-Identifier: Apache-2.0
// The 64-byte settings block that the settings file stores: the thresholds, the output
// routing, the alert sender's ident switch and the relay options. Encode/Decode give the
// byte image, little-endian whatever the host, so files move between machines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessaly::meter {

inline constexpr std::size_t kSettingsBlockSize = 64;

struct SettingsBlock {
    uint32_t timeout = 1; // seconds
    uint32_t okHigh = 12; // dB above 0 dBu
    uint32_t okLow = 15;  // dB below 0 dBu
    uint32_t lowNo = 36;  // dB below 0 dBu
    uint8_t swap = 0;
    uint8_t alertsOnAux = 1;
    uint8_t alertsOnMain = 1;
    uint8_t identOutputOn = 0;
    uint8_t mainDevice = 1; // selection codes: 0 none, 1 default, 2 + n device n
    uint8_t auxDevice = 0;
    uint8_t reserved38 = 0; // means nothing, but a loaded value is written back
    uint8_t relayFound = 0;
    uint8_t relayChannelA = 1;
    uint8_t relayChannelB = 2;
    uint8_t deviceCount = 0;

    std::array<uint8_t, kSettingsBlockSize> Encode() const;
    static SettingsBlock Decode(const std::array<uint8_t, kSettingsBlockSize>& bytes);

    bool operator==(const SettingsBlock&) const = default;
};

} // namespace tessaly::meter
