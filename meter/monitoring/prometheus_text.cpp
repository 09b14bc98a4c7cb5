// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/prometheus_text.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "meter/monitoring/json_text.h"

namespace tessaly::meter::net {

namespace {

// Builds Prometheus exposition text line by line in one string. Family checks and writes the
// header lines and remembers the name; each Sample then starts with that name, so Family has to
// come first and a new family ends the one before. Names are checked and refused with an
// exception, whereas label values and help texts are escaped and accepted.
bool IsNameChar(char c, bool first, bool colon) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return alpha || (colon && c == ':') || (!first && c >= '0' && c <= '9');
}

} // namespace

bool IsValidMetricName(std::string_view name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (!IsNameChar(name[i], i == 0, true)) return false;
    }
    return true;
}

bool IsValidLabelName(std::string_view name) {
    // Prometheus keeps label names that start with two underscores for its own use.
    if (name.empty() || name.starts_with("__")) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (!IsNameChar(name[i], i == 0, false)) return false;
    }
    return true;
}

// One pass over the input, so a backslash added for a quote or line feed is not escaped again.
std::string EscapeLabelValue(std::string_view value) {
    std::string out;
    for (char c : events::ValidUtf8(value)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Quotes stay as they are, since a HELP text is not enclosed in them.
std::string EscapeHelp(std::string_view help) {
    std::string out;
    for (char c : events::ValidUtf8(help)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string FormatSampleValue(double value) {
    // to_chars would write "nan" and "inf", so the format's own spellings are given here.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buf[32];
    // Gives the shortest text that reads back as the same double, at most 24 characters, whatever
    // the locale. No terminating zero is written, hence the use of result.ptr.
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

void ExpositionBuilder::Family(std::string_view name, std::string_view type,
                               std::string_view help) {
    // Both checks come before anything is stored, so a refused family leaves the text and the
    // current name unchanged.
    if (!IsValidMetricName(name)) throw std::invalid_argument("metric name");
    if (type != "gauge" && type != "counter" && type != "histogram" && type != "untyped") {
        throw std::invalid_argument("metric type");
    }
    family_ = name;
    text_ += "# HELP " + family_ + " " + EscapeHelp(help) + "\n";
    text_ += "# TYPE " + family_ + " " + std::string(type) + "\n";
}

void ExpositionBuilder::Sample(const Labels& labels, double value) {
    Sample("", labels, value);
}

// With family "x_seconds", suffix "_bucket", label le "0.5" and value 3 the line is
// x_seconds_bucket{le="0.5"} 3. Without labels the braces are left out.
void ExpositionBuilder::Sample(std::string_view suffix, const Labels& labels, double value) {
    text_ += family_;
    text_ += suffix;
    if (!labels.empty()) {
        text_ += '{';
        bool first = true;
        for (const auto& [name, v] : labels) {
            if (!IsValidLabelName(name)) throw std::invalid_argument("label name");
            if (!first) text_ += ',';
            first = false;
            text_ += name + "=\"" + EscapeLabelValue(v) + "\"";
        }
        text_ += '}';
    }
    text_ += ' ';
    text_ += FormatSampleValue(value);
    text_ += '\n';
}

} // namespace tessaly::meter::net
