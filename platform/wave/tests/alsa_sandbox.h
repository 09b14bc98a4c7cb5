// SPDX-License-Identifier: Apache-2.0
// A private ALSA configuration for one test: a temporary home folder whose .asoundrc
// the test writes. ALSA reads its configuration once per process and caches it, so the
// sandbox drops that cache when it starts and ends; tests can then run one after another
// in one process as well as each in its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaly::wave::testing {

class AlsaSandbox {
public:
    // Every "@DIR@" in asoundrc is replaced by the sandbox folder. silentMode, when
    // given, becomes TESSALY_WAVE_SILENT; otherwise the variable is unset.
    explicit AlsaSandbox(const std::string& asoundrc, const char* silentMode = nullptr);
    ~AlsaSandbox();
    AlsaSandbox(const AlsaSandbox&) = delete;
    AlsaSandbox& operator=(const AlsaSandbox&) = delete;

    const std::string& Dir() const { return dir_; }
    // The file's bytes, or nullopt when it does not exist.
    std::optional<std::vector<unsigned char>> ReadFile(const std::string& name) const;

private:
    struct SavedVariable {
        std::string name;
        std::optional<std::string> value;
    };
    void Set(const char* name, const char* value);

    std::string dir_;
    std::vector<SavedVariable> saved_;
};

} // namespace tessaly::wave::testing
