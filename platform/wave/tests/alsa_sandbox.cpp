// SPDX-License-Identifier: Apache-2.0
#include "platform/wave/tests/alsa_sandbox.h"

#include <alsa/asoundlib.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tessaly::wave::testing {

// Gives a test its own home folder with an .asoundrc in it, points the environment there, and
// undoes both when it ends. The constructor writes the file first and drops ALSA's cached
// configuration last, so the next ALSA call loads the new one. Set records each earlier value in
// saved_, which the destructor replays backwards before it removes the folder. The environment
// belongs to the whole process, so sandboxes that overlap must end in reverse order.
AlsaSandbox::AlsaSandbox(const std::string& asoundrc, const char* silentMode) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-wave-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;

    std::string text = asoundrc;
    for (size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@"))
        text.replace(at, 5, dir_);
    std::ofstream(dir_ + "/.asoundrc") << text;

    // ALSA loads ~/.asoundrc and $XDG_CONFIG_HOME/alsa/asoundrc on top of the system
    // files named by ALSA_CONFIG_PATH (default: the system's alsa.conf).
    Set("HOME", dir_.c_str());
    Set("XDG_CONFIG_HOME", dir_.c_str());
    Set("ALSA_CONFIG_PATH", nullptr);
    Set("TESSALY_WAVE_SILENT", silentMode);
    snd_config_update_free_global();
}

AlsaSandbox::~AlsaSandbox() {
    snd_config_update_free_global();
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->value)
            setenv(it->name.c_str(), it->value->c_str(), 1);
        else
            unsetenv(it->name.c_str());
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void AlsaSandbox::Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // Copied before setenv, which may invalidate the pointer from getenv. nullopt marks a variable
    // that was unset, as opposed to empty.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

std::optional<std::vector<unsigned char>> AlsaSandbox::ReadFile(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

} // namespace tessaly::wave::testing
