// SPDX-License-Identifier: Apache-2.0
#include "platform/wave/wave_out.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/wave/tests/alsa_sandbox.h"

namespace tessaly::wave {
namespace {

using testing::AlsaSandbox;

// Devices of our own next to whatever the system configuration defines. namehint entries
// are added after all others; they carry the input-only and repeated-name cases.
constexpr const char* kDevices = R"(
pcm.tesszeta {
    type null
    hint { show on description "Zeta card
Zeta output " }
}
pcm.tessalpha {
    type null
    hint { show on description "Alpha" }
}
pcm.!default {
    type null
    hint { show on description "Private default" }
}
namehint.pcm {
    in "tessin|Capture only|IOIDInput"
    out "tessout|Playback only|IOIDOutput"
    bare "tessbare"
    again "tessalpha|Alpha again"
}
)";

TEST(WaveOutDevices, ListsOutputsInConfigurationOrderWithOneLineNames) {
    AlsaSandbox sandbox(kDevices);
    const std::vector<WaveDevice> devices = WaveOutDevices();

    std::vector<WaveDevice> ours;
    for (const WaveDevice& d : devices) {
        EXPECT_NE(d.id, "null");
        EXPECT_NE(d.id, "default"); // reached as kWaveMapper
        if (d.id.rfind("tess", 0) == 0) ours.push_back(d);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"tesszeta", "Zeta card, Zeta output"},
        {"tessalpha", "Alpha"}, // its repeat later in the list is left out
        {"tessout", "Playback only"},
        {"tessbare", "tessbare"}, // no description: the name stands in
    };
    ASSERT_EQ(ours.size(), expected.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].id, expected[i].first);
        EXPECT_EQ(ours[i].name, expected[i].second);
    }

    // The numbered look-ups read the same list.
    ASSERT_EQ(WaveOutGetNumDevs(), static_cast<int>(devices.size()));
    for (size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(WaveOutDeviceId(static_cast<int>(i)), devices[i].id);
        EXPECT_EQ(WaveOutDeviceName(static_cast<int>(i)), devices[i].name);
    }
    EXPECT_EQ(WaveOutDeviceName(-1), "");
    EXPECT_EQ(WaveOutDeviceId(static_cast<int>(devices.size())), "");
}

} // namespace
} // namespace tessaly::wave
