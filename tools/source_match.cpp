// SPDX-License-Identifier: Apache-2.0
#include "tools/source_match.h"

#include <algorithm>
#include <cctype>

namespace tessaly::tools {

// Finds one text inside another without copying either, by lowering both characters at each
// comparison.
bool NameContains(std::string_view name, std::string_view text) {
    auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    auto it = std::search(name.begin(), name.end(), text.begin(), text.end(),
                          [&](char a, char b) { return lower(a) == lower(b); });
    // For two empty texts the search returns end(), hence the separate test.
    return it != name.end() || text.empty();
}

} // namespace tessaly::tools
