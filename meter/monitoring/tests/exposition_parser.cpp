// SPDX-License-Identifier: Apache-2.0
#include "exposition_parser.h"

#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

namespace tessaly::meter::net::test {

namespace {

// Metric names may contain colons; label names may not.
const std::regex kMetricName("[a-zA-Z_:][a-zA-Z0-9_:]*");
const std::regex kLabelName("[a-zA-Z_][a-zA-Z0-9_]*");

// Takes the three special spellings exactly as the format writes them and leaves other text to
// strtod. On false, out may still have been changed.
bool ParseValue(const std::string& s, double& out) {
    if (s == "+Inf")
        out = INFINITY;
    else if (s == "-Inf")
        out = -INFINITY;
    else if (s == "NaN")
        out = NAN;
    else {
        char* end = nullptr;
        out = std::strtod(s.c_str(), &end);
        // The whole text must be used up, so "1x" fails. The finite check refuses what strtod also
        // accepts, such as "inf" and "nan", and numbers too large for a double.
        return !s.empty() && end == s.c_str() + s.size() && std::isfinite(out);
    }
    return true;
}

} // namespace

// The labels asked for need only be a subset of the sample's. If several samples match, the first
// in the text wins.
double Exposition::Value(const std::string& name,
                         const std::map<std::string, std::string>& labels) const {
    for (const ExpositionSample& s : samples) {
        if (s.name != name) continue;
        bool match = true;
        for (const auto& [k, v] : labels) {
            auto it = s.labels.find(k);
            if (it == s.labels.end() || it->second != v) match = false;
        }
        if (match) return s.value;
    }
    return NAN;
}

// Stops at the first error and returns it with the samples read so far, so a caller has to look at
// error before trusting the rest.
Exposition ParseExposition(const std::string& text) {
    Exposition e;
    if (!text.empty() && text.back() != '\n') {
        e.error = "text does not end with a line feed";
        return e;
    }
    std::istringstream in(text);
    std::string line, family;
    std::set<std::string> helped, series;
    int number = 0;
    // Holds line and number by reference, so a message names the line being read at that moment.
    auto fail = [&](const std::string& why) {
        e.error = "line " + std::to_string(number) + ": " + why + ": " + line;
        return e;
    };
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        if (line.starts_with("# HELP ")) {
            std::string rest = line.substr(7);
            // Without a space find gives npos, and the whole rest is the name: help text may be
            // empty.
            std::string name = rest.substr(0, rest.find(' '));
            if (!std::regex_match(name, kMetricName)) return fail("bad HELP name");
            // insert reports whether the name was new, so one call both checks and remembers it.
            if (!helped.insert(name).second) return fail("second HELP");
            for (size_t i = 0; i < rest.size(); ++i) {
                if (rest[i] == '\\' &&
                    (i + 1 >= rest.size() || (rest[i + 1] != '\\' && rest[i + 1] != 'n'))) {
                    return fail("bad escape in HELP");
                }
                // Steps over the escaped sign. In two backslashes followed by x, the second
                // belongs to the first and is not taken as the start of a bad escape.
                if (rest[i] == '\\') ++i;
            }
            continue;
        }
        if (line.starts_with("# TYPE ")) {
            std::istringstream words(line.substr(7));
            std::string name, type, extra;
            // A missing type leaves the string empty, which the list of known types below refuses.
            words >> name >> type;
            if (words >> extra) return fail("extra words in TYPE");
            if (!std::regex_match(name, kMetricName)) return fail("bad TYPE name");
            if (type != "counter" && type != "gauge" && type != "untyped" && type != "summary" &&
                type != "histogram") {
                return fail("bad type");
            }
            if (e.types.count(name)) return fail("second TYPE");
            e.types[name] = type;
            // From here on, samples must belong to this family until the next TYPE line.
            family = name;
            continue;
        }
        // Reached only by other comments, which the format allows.
        if (line[0] == '#') continue;

        ExpositionSample s;
        size_t i = 0;
        while (i < line.size() && line[i] != '{' && line[i] != ' ')
            ++i;
        s.name = line.substr(0, i);
        if (!std::regex_match(s.name, kMetricName)) return fail("bad sample name");
        // Before the first TYPE line family is empty and equals no valid name, so a sample there
        // is refused.
        bool inFamily = s.name == family;
        // count comes first because operator[] would add an empty entry to types for an unknown
        // family.
        if (e.types.count(family) && e.types[family] == "histogram") {
            for (const char* suffix : {"_bucket", "_sum", "_count"})
                inFamily = inFamily || s.name == family + suffix;
            // A histogram has no sample under its bare name: for family x, x_sum passes and x does
            // not.
            inFamily = inFamily && s.name != family;
        }
        if (!inFamily) return fail("sample outside its family");
        if (i < line.size() && line[i] == '{') {
            ++i;
            // Each turn reads one name="value" pair and leaves i after its comma or on the closing
            // brace. A comma just before the brace is accepted, as in {a="1",}.
            while (i < line.size() && line[i] != '}') {
                size_t eq = line.find('=', i);
                if (eq == std::string::npos) return fail("label without '='");
                std::string label = line.substr(i, eq - i);
                if (!std::regex_match(label, kLabelName)) return fail("bad label name");
                if (eq + 1 >= line.size() || line[eq + 1] != '"')
                    return fail("label value not quoted");
                std::string value;
                size_t j = eq + 2;
                // Ends at the first quote that is not escaped, so braces, commas and spaces within
                // a value are plain text.
                for (; j < line.size() && line[j] != '"'; ++j) {
                    if (line[j] == '\\') {
                        if (j + 1 >= line.size()) return fail("cut escape");
                        // Moves on to the escaped sign, so an escaped quote does not end the
                        // value.
                        char c = line[++j];
                        if (c == 'n')
                            value += '\n';
                        else if (c == '\\' || c == '"')
                            value += c;
                        else
                            return fail("bad escape in label value");
                    } else {
                        value += line[j];
                    }
                }
                // The line ended before a closing quote was found.
                if (j >= line.size()) return fail("unterminated label value");
                if (s.labels.count(label)) return fail("label twice");
                s.labels[label] = value;
                i = j + 1;
                if (i < line.size() && line[i] == ',')
                    ++i;
                else if (i < line.size() && line[i] != '}')
                    return fail("junk after label");
            }
            if (i >= line.size()) return fail("unterminated label set");
            ++i;
        }
        if (i >= line.size() || line[i] != ' ') return fail("no space before the value");
        std::string rest = line.substr(i + 1);
        // Exactly one space is expected. A second one makes this text empty, and ParseValue
        // refuses it.
        std::string valueText = rest.substr(0, rest.find(' '));
        if (!ParseValue(valueText, s.value)) return fail("bad value");
        // A second space announces a timestamp, which may hold only digits and minus signs.
        if (rest.find(' ') != std::string::npos) {
            std::string ts = rest.substr(rest.find(' ') + 1);
            if (ts.empty() || ts.find_first_not_of("-0123456789") != std::string::npos)
                return fail("bad timestamp");
        }
        // The map keeps labels sorted, so {a="1",b="2"} and {b="2",a="1"} give the same key and
        // count as one series. The value plays no part.
        std::string key = s.name;
        for (const auto& [k, v] : s.labels)
            key += "\x01" + k + "=" + v;
        if (!series.insert(key).second) return fail("series twice");
        e.samples.push_back(std::move(s));
    }
    return e;
}

} // namespace tessaly::meter::net::test
