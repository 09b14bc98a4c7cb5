// SPDX-License-Identifier: Apache-2.0
// Moves a loaded settings block into the running meter: only the fields that differ
// from the live block, in a fixed order, through the narrow SettingsTarget so that the
// order can be recorded in tests. The relay's presence, its channel numbers and the
// device count describe this machine's hardware and are never taken from a file.
#pragma once

#include <cstdint>

#include "meter/model/output_settings.h"
#include "meter/settings/settings_block.h"

namespace tessaly::meter {

class SettingsTarget {
public:
    virtual ~SettingsTarget() = default;
    virtual void SetTimeoutSec(uint32_t seconds) = 0;
    virtual void SetOkHighDb(uint32_t db) = 0;
    virtual void SetOkLowDb(uint32_t db) = 0;
    virtual void SetLowNoDb(uint32_t db) = 0;
    virtual void SetIdentOutputOn(uint8_t on) = 0;
    virtual bool AlertSenderRunning() = 0;
    // 1 when the sender started, 0 when it failed.
    virtual int StartAlertSender() = 0;
    // The flag only: the channel numbers stay as they are.
    virtual void SetSwapRelayChannels(uint8_t swap) = 0;
    virtual void SetAlertsOnAux(uint8_t on) = 0;
    virtual void SetAlertsOnMain(uint8_t on) = 0;
    // Stores the code and reopens the device for codes of 2 and up; returns the code it
    // kept after any fallback (1 default, 0 none).
    virtual uint8_t RestoreOutputDevice(Output output, uint8_t code) = 0;
    // Shows the members in the controls (the threshold edits).
    virtual void UpdateControls() = 0;
};

// Applies loaded to live and target; UpdateControls is always called, last.
void ApplySettingsBlock(const SettingsBlock& loaded, SettingsBlock& live, SettingsTarget& target);

} // namespace tessaly::meter
