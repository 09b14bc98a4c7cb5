// SPDX-License-Identifier: Apache-2.0
#include "meter/settings/settings_folder.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

namespace tessaly::meter {

namespace {

// Resolves the per-user settings folder and creates it when missing. ConfigBase picks the base,
// SettingsFolder adds and checks the leaf, and SettingsFilePath appends the name; each passes a
// failure on as an empty path.
std::filesystem::path ConfigBase() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && std::filesystem::path(xdg).is_absolute()) return xdg;
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".config";
    return {};
}

} // namespace

std::filesystem::path SettingsFolder() {
    const std::filesystem::path base = ConfigBase();
    if (base.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (ec) return {};
    const std::filesystem::path folder = base / "tessaly";
    // EEXIST is the normal result once the folder exists, but a plain file of that name gives it
    // too, hence the directory check below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (!std::filesystem::is_directory(folder, ec)) return {};
    return folder;
}

std::filesystem::path SettingsFilePath(std::string_view fileName) {
    if (fileName.empty()) return {};
    const std::filesystem::path folder = SettingsFolder();
    if (folder.empty()) return {};
    return folder / fileName;
}

} // namespace tessaly::meter
