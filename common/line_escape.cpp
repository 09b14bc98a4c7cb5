// SPDX-License-Identifier: Apache-2.0
#include "common/line_escape.h"

#include <cstdint>

#include "common/utf8.h"

namespace tessaly {

namespace {

// Decodes the text one UTF-8 sequence at a time and either copies the sequence's own bytes or
// appends a visible escape for it. The decoder's length both marks bad bytes (0) and moves the
// walk forward.
constexpr char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, const char* prefix, uint8_t b) {
    out += prefix;
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
}

} // namespace

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t len = Utf8Sequence(text, i, cp);
        if (len == 0) {
            // One bad byte is escaped and skipped, so decoding starts again at the very next byte.
            AppendHexByte(out, "\\x", static_cast<uint8_t>(text[i]));
            ++i;
            continue;
        }
        if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp < 0x20 || cp == 0x7F) {
            AppendHexByte(out, "\\x", static_cast<uint8_t>(cp));
        } else if (cp >= 0x80 && cp <= 0x9F) {
            AppendHexByte(out, "\\u00", static_cast<uint8_t>(cp));
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

} // namespace tessaly
