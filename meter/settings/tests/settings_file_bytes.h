// SPDX-License-Identifier: Apache-2.0
// A settings file made from its layout for tests that start meters with one: the
// signature, the encoded block and 32 UTF-16LE units of ident text (zeros after it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meter/settings/settings_block.h"

namespace tessaly::meter::testing {

inline std::vector<uint8_t> SettingsFileBytes(const SettingsBlock& block,
                                              const std::u16string& ident) {
    std::vector<uint8_t> file = {'K', 'R', 'V', 'H', 'L', 'Q', 'S', '1'};
    const auto encoded = block.Encode();
    file.insert(file.end(), encoded.begin(), encoded.end());
    for (size_t i = 0; i < 32; ++i) {
        const char16_t unit = i < ident.size() ? ident[i] : 0;
        file.push_back(uint8_t(unit & 0xff));
        file.push_back(uint8_t(unit >> 8));
    }
    return file;
}

} // namespace tessaly::meter::testing
