// SPDX-License-Identifier: Apache-2.0
// Every runtime test process gets a private registry folder and no configuration file,
// so tests never see each other's sources (or a developer's) and never use the LAN.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "tests/support/wait_until.h"

namespace tessaly::ndi::test {

// Sets XDG_RUNTIME_DIR to a fresh private folder, XDG_CONFIG_HOME to a folder inside it
// and TESSALY_NDI_CONFIG to an empty file; call before the runtime is used. Returns the
// folder.
std::string UsePrivateRuntimeFolder();

// Polls cond every 10 ms until it holds or the time is up.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    return tessaly::test::WaitUntil(cond, limit, {}, std::chrono::milliseconds(10));
}

} // namespace tessaly::ndi::test
