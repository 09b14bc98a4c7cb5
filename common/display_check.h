// SPDX-License-Identifier: Apache-2.0
// Whether a graphical program can expect a display from its environment, so that it can
// say so in one line instead of failing inside the toolkit.
#pragma once

#include <functional>
#include <string>

namespace tessaly {

// getenv-like lookup: nullptr when the variable is not set.
using EnvLookup = std::function<const char*(const char*)>;

// True when QT_QPA_PLATFORM names a platform without a screen (offscreen, minimal, vnc,
// ...), or when the platform in use (xcb or wayland, by default whichever the session
// offers) finds the variable it connects through.
bool DisplayExpected(const EnvLookup& env);

inline constexpr const char* kNoDisplayMessage = "no display: set DISPLAY, or run with --headless";

} // namespace tessaly
