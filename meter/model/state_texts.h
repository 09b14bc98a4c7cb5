// SPDX-License-Identifier: Apache-2.0
// How the meter's views word its state: the source, audio and video lines, the read-out
// and the window title. Shared by the window and the headless log so both say the same.
#pragma once

#include <optional>
#include <string>

#include "meter/model/meter_state.h"

namespace tessaly::meter {

// "NDI Source", a list entry, "Disconnecting", "address - name", "No NDI source
// connected", "Waiting for a source matching '…'" and the like; empty after a
// cancelled choice.
std::string SourceStatusText(const SourceState& source);
// "No audio signal", "2 Ch - 48.0 KHz" (the probe's first frame), "No audio".
std::string AudioStatusText(const SourceState& source);
// "No video signal", "Video present", "No video".
std::string VideoStatusText(const SourceState& source);
// "-INF dBu" for silence, else "%2.1f dBu".
std::string ReadoutText(std::optional<double> peakDbu);
// The per-channel line under the read-out when channels are judged one by one; empty
// (hidden) otherwise.
std::string ChannelLineText(const MeterState& state);
// "KORVEX NDI® Velmora Meter No N   (on port P)" once numbered; empty before.
std::string TitleText(const MeterState& state);

} // namespace tessaly::meter
