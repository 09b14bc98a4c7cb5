// SPDX-License-Identifier: Apache-2.0
#include "common/display_check.h"

#include <string_view>

namespace tessaly {

bool DisplayExpected(const EnvLookup& env) {
    auto set = [&](const char* name) {
        const char* value = env(name);
        return value && *value;
    };
    const char* platform = env("QT_QPA_PLATFORM");
    std::string_view list = platform ? platform : "";
    if (list.empty()) return set("DISPLAY") || set("WAYLAND_DISPLAY");
    // "wayland;xcb" names fallbacks: one that can start is enough.
    while (!list.empty()) {
        const size_t end = list.find(';');
        std::string_view name = list.substr(0, end);
        name = name.substr(0, name.find(':')); // "vnc:size=800x600" carries parameters
        if (name == "xcb") {
            if (set("DISPLAY")) return true;
        } else if (name.starts_with("wayland")) {
            if (set("WAYLAND_DISPLAY")) return true;
        } else if (!name.empty()) {
            return true; // offscreen, minimal, vnc, eglfs, linuxfb: no display server needed
        }
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    }
    return false;
}

} // namespace tessaly
