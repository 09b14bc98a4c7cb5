// SPDX-License-Identifier: Apache-2.0
// Text pieces for the JSON and text forms of events: any byte string made into valid
// UTF-8, JSON string quoting, and number formatting that never prints "nan" or "inf".
#pragma once

#include <string>
#include <string_view>

namespace tessaly::meter::events {

// Valid UTF-8 passes unchanged; every byte that does not start a valid sequence
// (overlong forms, surrogates, beyond U+10FFFF, cut sequences) becomes U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// Appends `text` as a JSON string literal, quotes included. Control characters, quote
// and backslash are escaped, and so are U+2028/U+2029, which break some JavaScript readers.
void AppendJsonString(std::string& out, std::string_view text);

// Shortest text that reads back as the same double; "null" when not finite.
std::string JsonNumber(double value);

} // namespace tessaly::meter::events
