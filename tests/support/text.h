// SPDX-License-Identifier: Apache-2.0
// Reading what programs print and write: whole lines, and how often a part occurs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tessaly::test {

// The complete lines of text, without their newlines; an unfinished last line (a
// program still writing it) is left out.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

// How often part occurs in text, overlapping occurrences included.
inline size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace tessaly::test
