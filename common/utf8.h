// SPDX-License-Identifier: Apache-2.0
// Reading UTF-8 strictly: overlong forms, surrogates and code points past U+10FFFF are
// not valid, so text that passes cannot smuggle a control character in another form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaly {

// Length of the valid UTF-8 sequence at `i` and its code point; 0 when none starts there.
size_t Utf8Sequence(std::string_view s, size_t i, uint32_t& cp);

} // namespace tessaly
