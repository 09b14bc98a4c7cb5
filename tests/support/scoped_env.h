// SPDX-License-Identifier: Apache-2.0
// One environment variable set or cleared for a scope, and put back as it was afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tessaly::test {

class ScopedEnv {
public:
    // value: the variable's value for the scope; nullopt clears it.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Apply(value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { Apply(old_); }

private:
    void Apply(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace tessaly::test
