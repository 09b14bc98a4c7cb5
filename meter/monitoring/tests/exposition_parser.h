// SPDX-License-Identifier: Apache-2.0
// A strict reader of the Prometheus text format (0.0.4) for the tests: every line must be
// a HELP or TYPE comment, a sample of the family announced last, or empty; names, label
// escapes and values are checked, and each series may appear once.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tessaly::meter::net::test {

struct ExpositionSample {
    std::string name;
    std::map<std::string, std::string> labels; // unescaped
    double value = 0;
};

struct Exposition {
    std::vector<ExpositionSample> samples;
    std::map<std::string, std::string> types; // family name -> type
    std::string error;                        // empty when the text is valid

    // The value of the one sample with this name and these labels among others; NaN if none.
    double Value(const std::string& name, const std::map<std::string, std::string>& labels) const;
};

Exposition ParseExposition(const std::string& text);

} // namespace tessaly::meter::net::test
