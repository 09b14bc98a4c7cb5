// SPDX-License-Identifier: Apache-2.0
#include "meter/app/meter_options.h"

#include <gtest/gtest.h>

using namespace tessaly::meter;

namespace {

// The tests count a device by position: 0 is none, 1 is the default device, and this list starts
// at 2. So the Intel entry is expected as 2 and tessaux as 3.
const std::vector<tessaly::wave::WaveDevice> kDevices = {
    {"hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog"},
    {"tessaux", "E2E Aux"},
};

// Each case sets one option on fresh overrides, lays them over a block and reads back the field.
// The device cases also fix the matching: a device may be given by its id or by its description,
// and upper or lower case makes no difference to the description.
TEST(MeterOptions, EachOptionLandsInItsField) {
    const struct {
        const char* name;
        const char* value;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*check)(const SettingsBlock&);
    } cases[] = {
        {"ok-high", "24", [](const SettingsBlock& b) { EXPECT_EQ(b.okHigh, 24u); }},
        {"ok-low", "0", [](const SettingsBlock& b) { EXPECT_EQ(b.okLow, 0u); }},
        {"low-no", "20", [](const SettingsBlock& b) { EXPECT_EQ(b.lowNo, 20u); }},
        {"timeout", "20", [](const SettingsBlock& b) { EXPECT_EQ(b.timeout, 20u); }},
        {"main-device", "none", [](const SettingsBlock& b) { EXPECT_EQ(b.mainDevice, 0); }},
        {"aux-device", "Default", [](const SettingsBlock& b) { EXPECT_EQ(b.auxDevice, 1); }},
        {"main-device", "tessaux", [](const SettingsBlock& b) { EXPECT_EQ(b.mainDevice, 3); }},
        {"aux-device", "hda intel pch, alc892 analog",
         [](const SettingsBlock& b) { EXPECT_EQ(b.auxDevice, 2); }},
        {"alerts-on-main", "off", [](const SettingsBlock& b) { EXPECT_EQ(b.alertsOnMain, 0); }},
        {"alerts-on-aux", "ON", [](const SettingsBlock& b) { EXPECT_EQ(b.alertsOnAux, 1); }},
        {"ident-output", "on", [](const SettingsBlock& b) { EXPECT_EQ(b.identOutputOn, 1); }},
        {"swap-relay", "on", [](const SettingsBlock& b) { EXPECT_EQ(b.swap, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        SettingOverrides o;
        EXPECT_EQ(TakeSettingOption(c.name, c.value, kDevices, o), std::nullopt);
        // This holds for values such as "0", "none" and "off" too: an option given as zero must
        // still count as set, or it would not replace the loaded value.
        EXPECT_FALSE(o.Empty());
        SettingsBlock loaded;
        // 9 is a position no case expects, so a device check passes only if the override was
        // really written over it.
        loaded.mainDevice = 9;
        loaded.auxDevice = 9;
        c.check(o.Over(loaded));
    }
    // The ident is checked in the overrides themselves, without going through a block.
    SettingOverrides ident;
    EXPECT_EQ(TakeSettingOption("ident", "Rack 3", kDevices, ident), std::nullopt);
    EXPECT_EQ(ident.ident, "Rack 3");
}

// The numeric cases sit one step outside each limit, such as 19 and 61 for a range of 20 to 60.
// Text that is not a whole number without a sign gets a different message from a number out of
// range.
TEST(MeterOptions, BadValuesAreRefusedWithTheFieldsOwnMessage) {
    const struct {
        const char* name;
        const char* value;
        const char* message;
    } cases[] = {
        {"ok-high", "25", "Please enter a value between 0 & 24."},
        {"ok-low", "41", "Please enter a value between 0 & 40."},
        {"low-no", "19", "Please enter a value between 20 & 60."},
        {"low-no", "61", "Please enter a value between 20 & 60."},
        {"timeout", "0", "Please enter a value between 1 & 20."},
        {"timeout", "21", "Please enter a value between 1 & 20."},
        {"ok-high", "", "Enter a positive integer."},
        {"ok-high", "-1", "Enter a positive integer."},
        {"ok-high", "1.5", "Enter a positive integer."},
        {"swap-relay", "1", "Please enter on or off."},
        {"main-device", "hw:CARD=PCH", "No output device \"hw:CARD=PCH\" (see --list-devices)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        SettingOverrides o;
        EXPECT_EQ(TakeSettingOption(c.name, c.value, kDevices, o), c.message);
        // Each case starts with fresh overrides, so anything found here came from the refused
        // value.
        EXPECT_TRUE(o.Empty()) << "a refused value is not kept";
    }
}

TEST(MeterOptions, UntouchedFieldsKeepTheLoadedValues) {
    SettingsBlock loaded;
    loaded.okHigh = 100; // a file's out-of-range value stays unless an option replaces it
    // A nonzero value in a field that the timeout option must leave alone.
    loaded.reserved38 = 0x5a;
    SettingOverrides o;
    ASSERT_EQ(TakeSettingOption("timeout", "7", kDevices, o), std::nullopt);
    SettingsBlock result = o.Over(loaded);
    EXPECT_EQ(result.timeout, 7u);
    // With the same change made by hand, the two encodings must match, so any other encoded field
    // that Over altered would show up as a difference.
    loaded.timeout = 7;
    EXPECT_EQ(result.Encode(), loaded.Encode());
}

// One line per choice, name and description split by a tab, with none and default ahead of the
// devices, which is the order the positions count in.
TEST(MeterOptions, DeviceList) {
    EXPECT_EQ(DeviceListText(kDevices), "none\tNone\ndefault\tDefault Playback device\n"
                                        "hw:CARD=PCH,DEV=0\tHDA Intel PCH, ALC892 Analog\n"
                                        "tessaux\tE2E Aux\n");
}

} // namespace
