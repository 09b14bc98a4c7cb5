// SPDX-License-Identifier: Apache-2.0
// The operator's output settings: where the programme and the alerts go, the alert
// sender's ident switch and the relay options. The settings dialog edits this record in
// place, the settings file stores it, and the capture thread reads the routing fields
// for every audio frame (hence the atomics).
#pragma once

#include <atomic>
#include <cstdint>

namespace tessaly::meter {

enum class Output { Main, Aux };

// Selection codes of a device list: 0 none, 1 the default playback device, 2 + n device n.
inline constexpr int kDeviceNone = 0;
inline constexpr int kDeviceDefault = 1;
inline constexpr int kFirstDeviceCode = 2;

struct OutputSettings {
    std::atomic<uint8_t> m_mainDevice{kDeviceDefault};
    std::atomic<uint8_t> m_auxDevice{kDeviceNone};
    uint8_t m_waveDeviceCount = 0; // devices counted when the codes were last offered
    std::atomic<uint8_t> m_alertsOnMain{1};
    std::atomic<uint8_t> m_alertsOnAux{1};
    uint8_t m_identOutputOn = 0;
    uint8_t m_swapRelayChannels = 0;
    uint8_t m_relayFound = 0;
    uint8_t m_relayChannelA = 1;
    uint8_t m_relayChannelB = 2;
};

} // namespace tessaly::meter
