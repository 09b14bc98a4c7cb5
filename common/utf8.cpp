// SPDX-License-Identifier: Apache-2.0
#include "common/utf8.h"

namespace tessaly {

// Decodes one sequence: the lead byte gives the length and top bits, and each continuation byte
// adds six more. The index must lie inside the text, and cp may be changed even when 0 is
// returned.
size_t Utf8Sequence(std::string_view s, size_t i, uint32_t& cp) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b0 = byte(i);
    size_t len = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // C0 and C1 could only begin overlong forms, so they fall through to 0.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The bit pattern alone admits these: E0 80 80 would decode to 0.
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return len;
}

} // namespace tessaly
