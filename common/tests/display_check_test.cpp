// SPDX-License-Identifier: Apache-2.0
#include "common/display_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tessaly {
namespace {

// Checks DisplayExpected against a table of environments, passing it a lookup function in place of
// the process's own variables, so the results do not depend on the desktop the test runs on.
TEST(DisplayCheck, FollowsThePlatformAndItsVariable) {
    struct Case {
        std::map<std::string, std::string> env;
        bool expected;
    };
    // The platform decides which variable counts: xcb needs DISPLAY, so WAYLAND_DISPLAY alone
    // gives false. In "wayland;xcb" the second entry is enough when DISPLAY is set. An empty
    // platform behaves like an unset one.
    const Case cases[] = {
        {{}, false},
        {{{"DISPLAY", ""}}, false},
        {{{"DISPLAY", ":0"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
        {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, true},
        {{{"QT_QPA_PLATFORM", "xcb"}}, false},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, false},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, true},
        {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":1"}}, false},
        {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}}, true},
        {{{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":1"}}, true},
    };
    for (const Case& c : cases) {
        // Returns null for a missing name, as getenv does, so unset and empty remain different
        // inputs.
        auto env = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        std::string shown;
        for (const auto& [k, v] : c.env)
            shown += k + "=" + v + " ";
        EXPECT_EQ(DisplayExpected(env), c.expected) << shown;
    }
}

} // namespace
} // namespace tessaly
