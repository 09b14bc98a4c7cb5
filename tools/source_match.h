// SPDX-License-Identifier: Apache-2.0
// Finding a source by part of its name, as the tool's users type it.
#pragma once

#include <string_view>

namespace tessaly::tools {

// True when text occurs in name, ignoring the case of ASCII letters.
bool NameContains(std::string_view name, std::string_view text);

} // namespace tessaly::tools
