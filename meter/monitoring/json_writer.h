// SPDX-License-Identifier: Apache-2.0
// A small writer of JSON objects for the status answers; strings pass through the same
// quoting as the events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::meter::net {

class JsonWriter {
public:
    JsonWriter() {
        out_ = "{";
        first_.push_back(true);
    }

    JsonWriter& Str(std::string_view key, std::string_view value);
    JsonWriter& Int(std::string_view key, int64_t value);
    JsonWriter& Num(std::string_view key, std::optional<double> value); // null when empty
    JsonWriter& Bool(std::string_view key, bool value);
    JsonWriter& Raw(std::string_view key, std::string_view json);
    JsonWriter& Open(std::string_view key); // a nested object
    JsonWriter& Close();
    std::string Finish(); // closes what is open

private:
    void Key(std::string_view key);
    std::string out_;
    std::vector<bool> first_;
};

} // namespace tessaly::meter::net
