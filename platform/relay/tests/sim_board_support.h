// SPDX-License-Identifier: Apache-2.0
// Helpers for tests that drive the simulated relay board: a private folder for its
// log file and the environment variable that selects it (both shared helpers).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "platform/relay/relay_library.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace tessaly::relay::testing {

using tessaly::test::ScopedEnv;
using tessaly::test::TempFolder;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace tessaly::relay::testing
