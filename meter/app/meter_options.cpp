// SPDX-License-Identifier: Apache-2.0
#include "meter/app/meter_options.h"

#include <algorithm>
#include <cctype>

#include "meter/model/output_settings.h"
#include "meter/model/threshold_validation.h"

namespace tessaly::meter {

namespace {

// Turns the text of a setting option into a typed value and lays the values given over a loaded
// SettingsBlock. TakeSettingOption picks a helper by the option's name; the helper fills one
// optional of SettingOverrides or returns a message and leaves that optional as it was. An unset
// optional means the option was not given, which keeps it apart from a given 0 or off. Over then
// replaces just the fields that were set.
std::string Lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which the
    // bytes of UTF-8 text can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::optional<std::string> TakeThreshold(ThresholdField field, const std::string& value,
                                         std::optional<uint32_t>& into) {
    // The edit keeps its old value on a refusal; here there is none to keep.
    const ThresholdCheck check = CheckThreshold(field, value, 0);
    // An empty message is the sign of acceptance; check.value is used only then.
    if (!check.message.empty()) return check.message;
    into = check.value;
    return std::nullopt;
}

// Case is ignored, so ON works, but 1 or yes is refused.
std::optional<std::string> TakeSwitch(const std::string& value, std::optional<uint8_t>& into) {
    const std::string v = Lower(value);
    if (v == "on") {
        into = 1;
    } else if (v == "off") {
        into = 0;
    } else {
        return "Please enter on or off.";
    }
    return std::nullopt;
}

std::optional<std::string> TakeDevice(const std::string& value,
                                      const std::vector<wave::WaveDevice>& devices,
                                      std::optional<uint8_t>& into) {
    // The two fixed words are tried before the device list, in any case, so a device called
    // "default" cannot be reached by that name.
    const std::string v = Lower(value);
    if (v == "none") {
        into = uint8_t(kDeviceNone);
        return std::nullopt;
    }
    if (v == "default") {
        into = uint8_t(kDeviceDefault);
        return std::nullopt;
    }
    // The ALSA name first (exact), then the description the settings dialog shows.
    for (size_t n = 0; n < devices.size() && kFirstDeviceCode + n <= 255; ++n)
        if (devices[n].id == value) {
            // The code is the position in the list, so it holds only for a list in this same
            // order: with 2 as the first code, the third device gets 4. The loop's bound keeps the
            // code within a byte; index 253 gives 255, and the next would wrap to 0, which means
            // none.
            into = uint8_t(kFirstDeviceCode + n);
            return std::nullopt;
        }
    // A second pass rather than a second test in the first, so that an exact ALSA name later in
    // the list beats a matching description earlier in it. Of two devices with the same
    // description, the first is taken.
    for (size_t n = 0; n < devices.size() && kFirstDeviceCode + n <= 255; ++n)
        if (Lower(devices[n].name) == v) {
            into = uint8_t(kFirstDeviceCode + n);
            return std::nullopt;
        }
    return "No output device \"" + value + "\" (see --list-devices).";
}

} // namespace

// Tests whether values are present, not what they are: a timeout or switch set to 0 still counts
// as given.
bool SettingOverrides::Empty() const {
    return !okHigh && !okLow && !lowNo && !timeout && !mainDevice && !auxDevice && !alertsOnMain &&
           !alertsOnAux && !identOutput && !swapRelay && !ident;
}

// block is a copy, so the caller's own stays unchanged. Each test asks whether the option was
// given, so an explicit off (0) replaces a stored 1. ident is not put into the block; whoever
// needs it reads it from the overrides.
SettingsBlock SettingOverrides::Over(SettingsBlock block) const {
    if (okHigh) block.okHigh = *okHigh;
    if (okLow) block.okLow = *okLow;
    if (lowNo) block.lowNo = *lowNo;
    if (timeout) block.timeout = *timeout;
    if (mainDevice) block.mainDevice = *mainDevice;
    if (auxDevice) block.auxDevice = *auxDevice;
    if (alertsOnMain) block.alertsOnMain = *alertsOnMain;
    if (alertsOnAux) block.alertsOnAux = *alertsOnAux;
    if (identOutput) block.identOutputOn = *identOutput;
    if (swapRelay) block.swap = *swapRelay;
    return block;
}

// Built once, on the first call, so the returned reference stays valid. Each name needs its branch
// in TakeSettingOption: one added only here would be accepted on the command line and then refused
// as unknown.
const std::vector<SettingOption>& SettingOptions() {
    static const std::vector<SettingOption> options = {
        {"ok-high", "DB", "OK/High threshold, dB above the reference (0 to 24)."},
        {"ok-low", "DB", "OK/Low threshold, dB below the reference (0 to 40)."},
        {"low-no", "DB", "Low/No threshold, dB below the reference (20 to 60)."},
        {"timeout", "S", "Seconds of silence before the no-audio alarm (1 to 20)."},
        {"main-device", "NAME",
         "Main output: an ALSA device name or description (see --list-devices), none or "
         "default."},
        {"aux-device", "NAME", "Aux output, as --main-device."},
        {"alerts-on-main", "on|off", "Alert tones on the Main output."},
        {"alerts-on-aux", "on|off", "Alert tones on the Aux output."},
        {"ident", "TEXT", "The identification text of the meter's own NDI source."},
        {"ident-output", "on|off", "Send the meter's own NDI source (ident and alerts)."},
        {"swap-relay", "on|off", "Swap the relay board's two channels."},
    };
    return options;
}

// Called once per recorded option; when an option is repeated, the last accepted value wins.
std::optional<std::string> TakeSettingOption(const std::string& name, const std::string& value,
                                             const std::vector<wave::WaveDevice>& devices,
                                             SettingOverrides& into) {
    if (name == "ok-high") return TakeThreshold(ThresholdField::OkHigh, value, into.okHigh);
    if (name == "ok-low") return TakeThreshold(ThresholdField::OkLow, value, into.okLow);
    if (name == "low-no") return TakeThreshold(ThresholdField::LowNo, value, into.lowNo);
    if (name == "timeout") return TakeThreshold(ThresholdField::Timeout, value, into.timeout);
    if (name == "main-device") return TakeDevice(value, devices, into.mainDevice);
    if (name == "aux-device") return TakeDevice(value, devices, into.auxDevice);
    if (name == "alerts-on-main") return TakeSwitch(value, into.alertsOnMain);
    if (name == "alerts-on-aux") return TakeSwitch(value, into.alertsOnAux);
    if (name == "ident-output") return TakeSwitch(value, into.identOutput);
    if (name == "swap-relay") return TakeSwitch(value, into.swapRelay);
    // Taken as it is, with no check; even an empty text counts as given.
    if (name == "ident") {
        into.ident = value;
        return std::nullopt;
    }
    return "Unknown option --" + name + ".";
}

// The first column holds what TakeDevice accepts, including the words none and default, so it can
// be copied into --main-device. With no devices the two fixed lines remain.
std::string DeviceListText(const std::vector<wave::WaveDevice>& devices) {
    std::string text = "none\tNone\ndefault\tDefault Playback device\n";
    for (const auto& device : devices)
        text += device.id + "\t" + device.name + "\n";
    return text;
}

} // namespace tessaly::meter
