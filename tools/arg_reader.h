// SPDX-License-Identifier: Apache-2.0
// Walks "--option value" arguments and reports what is wrong in words.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaly::tools {

class ArgReader {
public:
    explicit ArgReader(const std::vector<std::string>& args) : args_(args) {}

    bool Done() const { return pos_ >= args_.size(); }
    const std::string& Next() { return args_[pos_++]; }
    // The value after an option; nullopt (with an error) when it is missing.
    std::optional<std::string> Value(const std::string& option) {
        if (pos_ >= args_.size()) {
            error_ = option + " needs a value";
            return std::nullopt;
        }
        return args_[pos_++];
    }
    void Fail(std::string message) { error_ = std::move(message); }
    const std::string& Error() const { return error_; }
    bool Failed() const { return !error_.empty(); }

private:
    const std::vector<std::string>& args_;
    size_t pos_ = 0;
    std::string error_;
};

// Positive, finite seconds.
std::optional<double> ParseSeconds(const std::string& text);

} // namespace tessaly::tools
