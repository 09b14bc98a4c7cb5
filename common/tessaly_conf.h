// SPDX-License-Identifier: Apache-2.0
// The text configuration file tessaly.conf: `key = value` lines, `#` comment lines,
// global keys before the first section, then `[meter N]` sections (N 1 to 8) for one
// meter each. A key may be given several times; every value is kept, in file order, so
// list-like keys (several hooks) and "last one wins" keys can both be read from it.
// Reading never fails hard: a missing file is an empty one, and every fault is an error
// with its line number while the rest of the file still counts.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::meter {

inline constexpr int kConfMeters = 8;
// Larger files are refused unread: a configuration this big is a mistake, not settings.
inline constexpr std::size_t kConfMaxBytes = 1024 * 1024;

struct ConfEntry {
    std::string key;
    std::string value; // trimmed; may be empty
    int line = 0;      // 1-based
};

struct ConfError {
    int line = 0; // 0: about the file as a whole
    std::string message;
};

class ConfSection {
public:
    std::vector<ConfEntry> entries; // in file order

    // The last value given for `key`, or nullptr.
    const ConfEntry* Last(std::string_view key) const;
    // Every value given for `key`, in file order.
    std::vector<const ConfEntry*> All(std::string_view key) const;
};

struct ConfFile {
    ConfSection global;
    std::array<ConfSection, kConfMeters> meters; // meters[0] is [meter 1]
    std::vector<ConfError> errors;

    // The section of meter `number` (1 to 8), or nullptr outside that range.
    const ConfSection* Meter(int number) const;
};

// Parses the text of a file. A UTF-8 byte-order mark and CR before LF are accepted.
ConfFile ParseConf(std::string_view text);

// Reads and parses a file: missing means empty (no error); anything but a regular file,
// an unreadable one or one over kConfMaxBytes gives one error at line 0 and no values.
ConfFile LoadConf(const std::filesystem::path& path);

// $TESSALY_CONF when set and not empty, else $XDG_CONFIG_HOME/tessaly/tessaly.conf (only an
// absolute XDG_CONFIG_HOME counts), else $HOME/.config/tessaly/tessaly.conf; empty when
// none is usable. Creates nothing.
std::filesystem::path ConfPath();

// "tessaly.conf:12: message" (no line part for line 0), for standard error or a box.
std::string FormatConfError(const ConfError& error, std::string_view fileName = "tessaly.conf");

} // namespace tessaly::meter
