// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/utf8.h"

namespace tessaly::meter::events {

namespace {

// U+FFFD in UTF-8, three bytes long, so text with invalid bytes grows beyond the size reserved for
// it.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

} // namespace

std::string ValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp = 0;
        const size_t len = Utf8Sequence(bytes, i, cp);
        if (len == 0) {
            // Moving on by one byte lets a valid sequence right after a bad byte survive. A
            // three-byte character cut after two bytes gives two replacements, one for each byte.
            out += kReplacement;
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Made valid first, so the bytes from 0x80 up can be copied as they are.
    std::string valid = ValidUtf8(text);
    out += '"';
    for (size_t i = 0; i < valid.size(); ++i) {
        char c = valid[i];
        // Unsigned, because plain char may be signed and bytes from 0x80 up would then compare as
        // below 0x20.
        auto u = static_cast<uint8_t>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                out += "\\u00";
                out += kHex[u >> 4];
                out += kHex[u & 0xF];
            } else if (u == 0xE2 && i + 2 < valid.size() && valid[i + 1] == '\x80' &&
                       (valid[i + 2] == '\xA8' || valid[i + 2] == '\xA9')) {
                out += valid[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                // Skips the two remaining bytes of the character; the loop's own step passes the
                // first.
                i += 2;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

std::string JsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    // The shortest form of a double needs at most 24 characters, so to_chars cannot run out of
    // room. It writes no terminator, hence the end pointer below.
    char buf[32];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

} // namespace tessaly::meter::events
