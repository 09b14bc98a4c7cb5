// SPDX-License-Identifier: Apache-2.0
// Save and load of the settings file: an 8-byte signature, the 64-byte settings block
// and the ident text as 32 UTF-16LE units (136 bytes). The save writes a temporary file
// beside the old one and renames it over it only when every item was written, so a
// failed save never leaves a half-written file behind.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "meter/settings/settings_block.h"

namespace tessaly::meter {

inline constexpr std::size_t kIdentTextUnits = 32;
using IdentFileText = std::array<char16_t, kIdentTextUnits>;

// A box for the operator: text and caption, OK button only.
struct SettingsMessage {
    std::string text;
    std::string caption;
    bool operator==(const SettingsMessage&) const = default;
};

// The three items a save writes, in this order.
enum class SaveStep { Signature, Block, Text };

// Writes one item completely to fd; false when it could not. Tests pass their own to
// make a chosen step fail.
using ItemWriter = std::function<bool(int fd, SaveStep step, std::span<const uint8_t> item)>;

// The real writer: loops over partial writes and EINTR.
bool WriteWholeItem(int fd, SaveStep step, std::span<const uint8_t> item);

// Saves block and ident text (cut to 31 characters) to path. The text goes through
// identFileText, the caller's 32-unit buffer kept for the run: the units after the
// terminator are written as that buffer holds them. An empty path, a file that cannot
// be created, or an existing one that cannot be written in place (read-only, not ours to
// write, a folder or other non-file) saves nothing and gives no message, and the file
// stays as it was; a failed write gives its message (caption "Save File") and leaves
// the old file as it was.
std::optional<SettingsMessage> SaveSettingsFile(const std::filesystem::path& path,
                                                const SettingsBlock& block,
                                                const std::u16string& identText,
                                                IdentFileText& identFileText,
                                                const ItemWriter& writer = WriteWholeItem);

struct SettingsLoad {
    std::optional<SettingsBlock> block;      // set when the block was read: apply it
    std::optional<std::u16string> identText; // set when the text was read too
    std::optional<SettingsMessage> message;  // caption "Load File"
};

// Reads path (an empty path, a missing file or anything but a regular file: nothing, no
// message; it never waits for a pipe or device). The text is read through identFileText
// and taken up to its first zero unit, at most 31 characters. Bytes after the first 136
// are ignored. First removes temporary files that a killed save of this path left.
SettingsLoad LoadSettingsFile(const std::filesystem::path& path, IdentFileText& identFileText);

} // namespace tessaly::meter
