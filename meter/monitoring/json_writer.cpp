// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/json_writer.h"

#include "meter/monitoring/json_text.h"

namespace tessaly::meter::net {

using events::AppendJsonString;

void JsonWriter::Key(std::string_view key) {
    // first_ holds one flag per open object, true until that object gets its first key, so commas
    // fall only between members.
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    AppendJsonString(out_, key);
    out_ += ':';
}

JsonWriter& JsonWriter::Str(std::string_view key, std::string_view value) {
    Key(key);
    AppendJsonString(out_, value);
    return *this;
}

JsonWriter& JsonWriter::Int(std::string_view key, int64_t value) {
    Key(key);
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Num(std::string_view key, std::optional<double> value) {
    Key(key);
    // A missing value and one that is not finite both become null, so the key is present either
    // way.
    out_ += value ? events::JsonNumber(*value) : "null";
    return *this;
}

JsonWriter& JsonWriter::Bool(std::string_view key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
    return *this;
}

// The text goes in unchecked and unescaped: it must be one complete JSON value.
JsonWriter& JsonWriter::Raw(std::string_view key, std::string_view json) {
    Key(key);
    out_ += json;
    return *this;
}

JsonWriter& JsonWriter::Open(std::string_view key) {
    Key(key);
    out_ += '{';
    // Key has already cleared the parent's flag, so a member added after Close gets its comma:
    // "a":{"b":1},"c":2.
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::Close() {
    // The outermost object is left to Finish, so a surplus Close does nothing.
    if (first_.size() > 1) {
        out_ += '}';
        first_.pop_back();
    }
    return *this;
}

std::string JsonWriter::Finish() {
    while (first_.size() > 1)
        Close();
    out_ += '}';
    first_.clear();
    first_.push_back(true);
    return std::move(out_);
}

} // namespace tessaly::meter::net
