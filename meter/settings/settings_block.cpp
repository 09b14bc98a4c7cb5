// SPDX-License-Identifier: Apache-2.0
#include "meter/settings/settings_block.h"

namespace tessaly::meter {

namespace {

// Offsets within the block; 0..15 and 43..63 are reserved and written as zero.
constexpr std::size_t kTimeout = 16;
// The four 32-bit fields fill bytes 16 to 31, hence steps of 4; single-byte fields follow from 32.
// Moving an offset would make files already saved decode into the wrong fields.
constexpr std::size_t kOkHigh = 20;
constexpr std::size_t kOkLow = 24;
constexpr std::size_t kLowNo = 28;
constexpr std::size_t kSwap = 32;
constexpr std::size_t kAlertsOnAux = 33;
constexpr std::size_t kAlertsOnMain = 34;
constexpr std::size_t kIdentOutputOn = 35;
constexpr std::size_t kMainDevice = 36;
constexpr std::size_t kAuxDevice = 37;
constexpr std::size_t kReserved38 = 38;
// From here to the device count the bytes are stored and decoded, but ApplySettingsBlock does not
// copy them to the live block.
constexpr std::size_t kRelayFound = 39;
constexpr std::size_t kRelayChannelA = 40;
constexpr std::size_t kRelayChannelB = 41;
constexpr std::size_t kDeviceCount = 42;

// Shifts put the low byte first: 300 (0x12C) becomes 2C 01 00 00. The caller keeps at + 3 inside
// the block.
void PutU32(std::array<uint8_t, kSettingsBlockSize>& b, std::size_t at, uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const std::array<uint8_t, kSettingsBlockSize>& b, std::size_t at) {
    uint32_t v = 0;
    // Each byte is widened to uint32_t before the shift; otherwise it would promote to int, and a
    // top byte of 128 or more shifted by 24 would reach the sign bit.
    for (std::size_t i = 0; i < 4; ++i)
        v |= uint32_t{b[at + i]} << (8 * i);
    return v;
}

} // namespace

std::array<uint8_t, kSettingsBlockSize> SettingsBlock::Encode() const {
    // The empty braces zero all 64 bytes, which is what leaves the reserved ranges zero.
    std::array<uint8_t, kSettingsBlockSize> b{};
    PutU32(b, kTimeout, timeout);
    PutU32(b, kOkHigh, okHigh);
    PutU32(b, kOkLow, okLow);
    PutU32(b, kLowNo, lowNo);
    b[kSwap] = swap;
    b[kAlertsOnAux] = alertsOnAux;
    b[kAlertsOnMain] = alertsOnMain;
    b[kIdentOutputOn] = identOutputOn;
    b[kMainDevice] = mainDevice;
    b[kAuxDevice] = auxDevice;
    b[kReserved38] = reserved38;
    b[kRelayFound] = relayFound;
    b[kRelayChannelA] = relayChannelA;
    b[kRelayChannelB] = relayChannelB;
    b[kDeviceCount] = deviceCount;
    return b;
}

// Mirrors Encode through the same offsets, so a new field must be added to both or it is lost
// between save and load. Values are taken as stored, without range checks, and bytes in the
// reserved ranges are not read.
SettingsBlock SettingsBlock::Decode(const std::array<uint8_t, kSettingsBlockSize>& b) {
    SettingsBlock s;
    s.timeout = GetU32(b, kTimeout);
    s.okHigh = GetU32(b, kOkHigh);
    s.okLow = GetU32(b, kOkLow);
    s.lowNo = GetU32(b, kLowNo);
    s.swap = b[kSwap];
    s.alertsOnAux = b[kAlertsOnAux];
    s.alertsOnMain = b[kAlertsOnMain];
    s.identOutputOn = b[kIdentOutputOn];
    s.mainDevice = b[kMainDevice];
    s.auxDevice = b[kAuxDevice];
    s.reserved38 = b[kReserved38];
    s.relayFound = b[kRelayFound];
    s.relayChannelA = b[kRelayChannelA];
    s.relayChannelB = b[kRelayChannelB];
    s.deviceCount = b[kDeviceCount];
    return s;
}

} // namespace tessaly::meter
