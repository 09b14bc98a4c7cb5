// SPDX-License-Identifier: Apache-2.0
// The Prometheus text exposition format, version 0.0.4: HELP and TYPE lines per family,
// then its samples; label values escaped (backslash, double quote, line feed), names
// checked against the format's character rules.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::meter::net {

inline constexpr std::string_view kPrometheusContentType =
    "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::vector<std::pair<std::string, std::string>>;

bool IsValidMetricName(std::string_view name); // [a-zA-Z_:][a-zA-Z0-9_:]*
bool IsValidLabelName(std::string_view name);  // [a-zA-Z_][a-zA-Z0-9_]*, not "__" first
std::string EscapeLabelValue(std::string_view value);
std::string EscapeHelp(std::string_view help); // backslash and line feed
std::string FormatSampleValue(double value);   // "+Inf", "-Inf", "NaN" or the number

class ExpositionBuilder {
public:
    // Starts a family; type is "gauge", "counter", "histogram" or "untyped". Invalid names throw
    // std::invalid_argument: they are programming errors, never outside input.
    void Family(std::string_view name, std::string_view type, std::string_view help);
    // A sample of the current family; a counter family is named with its "_total".
    void Sample(const Labels& labels, double value);
    // A sample named the family's name and a suffix: a histogram's "_bucket", "_sum", "_count".
    void Sample(std::string_view suffix, const Labels& labels, double value);
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    std::string family_;
};

} // namespace tessaly::meter::net
