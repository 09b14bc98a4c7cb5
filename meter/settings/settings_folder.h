// SPDX-License-Identifier: Apache-2.0
// Where the settings files live: the per-user configuration folder of the desktop
// conventions, so every meter instance finds its file whatever its working directory.
#pragma once

#include <filesystem>
#include <string_view>

namespace tessaly::meter {

// $XDG_CONFIG_HOME/tessaly (only an absolute XDG_CONFIG_HOME counts), else
// $HOME/.config/tessaly; created with its parents when missing, the leaf with mode 0700.
// Empty when there is no usable base or the folder cannot be created.
std::filesystem::path SettingsFolder();

// The file of that name in SettingsFolder(); empty when there is no folder, which the
// save and the load treat as a file that cannot be opened.
std::filesystem::path SettingsFilePath(std::string_view fileName);

} // namespace tessaly::meter
