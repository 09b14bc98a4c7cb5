// SPDX-License-Identifier: Apache-2.0
// The command line's settings: one option for every value the settings file holds and
// the window edits. They are checked as the window checks them (a threshold with its
// edit's own message) and go on top of the loaded settings file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "meter/settings/settings_block.h"
#include "platform/wave/wave_out.h"

namespace tessaly::meter {

struct SettingOverrides {
    std::optional<uint32_t> okHigh, okLow, lowNo, timeout;
    // Device codes: 0 none, 1 default, 2 and up the machine's devices.
    std::optional<uint8_t> mainDevice, auxDevice;
    std::optional<uint8_t> alertsOnMain, alertsOnAux, identOutput, swapRelay;
    std::optional<std::string> ident; // UTF-8

    bool Empty() const;
    // block with these values in place of its own.
    SettingsBlock Over(SettingsBlock block) const;
};

struct SettingOption {
    const char* name;      // without the leading dashes
    const char* valueName; // shown in --help
    const char* help;
};

// Every setting option, in the order --help lists them.
const std::vector<SettingOption>& SettingOptions();

// Takes the value of option `name` into `into`; devices: the machine's output devices
// (the settings dialog's list). Returns the message for a refused value.
std::optional<std::string> TakeSettingOption(const std::string& name, const std::string& value,
                                             const std::vector<wave::WaveDevice>& devices,
                                             SettingOverrides& into);

// What --list-devices prints: the two fixed choices, then one line per device, its ALSA
// name and its description separated by a tab.
std::string DeviceListText(const std::vector<wave::WaveDevice>& devices);

} // namespace tessaly::meter
