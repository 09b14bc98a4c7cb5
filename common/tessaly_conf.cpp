// SPDX-License-Identifier: Apache-2.0
#include "common/tessaly_conf.h"

#include <cstdlib>

#include "common/small_file.h"

namespace tessaly::meter {

namespace {

// Turns configuration text into per-section entry lists plus a list of errors. ConfPath picks the
// path, LoadConf reads the file and ParseConf splits it into lines, trimming each and sending
// headers to ParseSectionHeader. A valid header changes the section that later entries join; a
// faulty line adds an error and parsing goes on. Lookups then search a section's entries in file
// order or backwards.
std::string_view Trim(std::string_view s) {
    const char* blanks = " \t";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// Plain ASCII ranges, so the result does not depend on the locale.
bool IsKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// "[meter N]" with N 1..8: returns N, or 0 with `message` set.
int ParseSectionHeader(std::string_view line, std::string& message) {
    // The caller passes a trimmed line that starts with '[', so back() is valid; a lone "[" fails
    // here, before the size - 2 below could wrap around.
    if (line.back() != ']') {
        message = "a section header must end with ']'";
        return 0;
    }
    std::string_view inside = Trim(line.substr(1, line.size() - 2));
    constexpr std::string_view kWord = "meter";
    // The word must be followed by a blank, so "[meters 1]" and "[meter1]" are both unknown. The
    // size test comes before the index that relies on it.
    if (inside.substr(0, kWord.size()) != kWord || inside.size() == kWord.size() ||
        (inside[kWord.size()] != ' ' && inside[kWord.size()] != '\t')) {
        message =
            "unknown section [" + std::string(inside) + "] (sections are [meter 1] to [meter 8])";
        return 0;
    }
    std::string_view number = Trim(inside.substr(kWord.size()));
    int n = 0;
    for (char c : number) {
        // Stopping once n is above 8 keeps it from overflowing on long numbers. "12" reaches 12
        // and fails the range check below; "123" stops at its third digit with 0. Leading zeros
        // are accepted, so "01" is meter 1.
        if (c < '0' || c > '9' || n > 8) {
            n = 0;
            break;
        }
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > kConfMeters) {
        message = "unknown section [" + std::string(inside) + "] (meters are numbered 1 to 8)";
        return 0;
    }
    return n;
}

} // namespace

// The pointer refers into entries, so adding to that vector can invalidate it; the same holds for
// All.
const ConfEntry* ConfSection::Last(std::string_view key) const {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->key == key) return &*it;
    return nullptr;
}

std::vector<const ConfEntry*> ConfSection::All(std::string_view key) const {
    std::vector<const ConfEntry*> found;
    for (const ConfEntry& e : entries)
        if (e.key == key) found.push_back(&e);
    return found;
}

const ConfSection* ConfFile::Meter(int number) const {
    if (number < 1 || number > kConfMeters) return nullptr;
    return &meters[size_t(number - 1)];
}

ConfFile ParseConf(std::string_view text) {
    ConfFile conf;
    // Left in place, the mark would become part of the first line and spoil its key or header.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Where entries go: the global part first, then the last valid section header; after
    // a bad header, nowhere, so that its lines never land in another meter.
    ConfSection* target = &conf.global;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const auto end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // A last line without a line feed consumes the rest of the text, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        // Checked before comments are skipped, so a NUL in a comment is an error too.
        if (raw.find('\0') != std::string_view::npos) {
            conf.errors.push_back({lineNumber, "the line holds a NUL byte"});
            continue;
        }
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            std::string message;
            const int n = ParseSectionHeader(line, message);
            if (n == 0) {
                conf.errors.push_back({lineNumber, message});
                target = nullptr;
            } else {
                // A header repeated later in the file adds to the same section instead of
                // replacing it.
                target = &conf.meters[size_t(n - 1)];
            }
            continue;
        }
        // Only the first '=' splits the line: "hook = a=b" has the value "a=b". A '#' after the
        // start of the line is ordinary text.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            conf.errors.push_back({lineNumber, "expected key = value"});
            continue;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        if (key.empty()) {
            conf.errors.push_back({lineNumber, "a key is missing before '='"});
            continue;
        }
        bool keyOk = true;
        for (char c : key)
            keyOk = keyOk && IsKeyChar(c);
        if (!keyOk) {
            conf.errors.push_back({lineNumber, "\"" + std::string(key) + "\" is not a key name"});
            continue;
        }
        // Lines under a bad header still get the syntax checks above, but their entries are
        // discarded.
        if (target)
            target->entries.push_back(
                {std::string(key), std::string(Trim(line.substr(equals + 1))), lineNumber});
    }
    return conf;
}

ConfFile LoadConf(const std::filesystem::path& path) {
    // ConfPath returns an empty path when it finds no usable location; that counts as an empty
    // configuration, not an error.
    if (path.empty()) return {};
    const SmallFile file = ReadSmallFile(path.string(), kConfMaxBytes);
    if (!file.error.empty()) {
        ConfFile conf;
        conf.errors.push_back({0, file.error});
        return conf;
    }
    // A missing file arrives here with empty text and parses to no entries and no errors.
    return ParseConf(file.text);
}

std::filesystem::path ConfPath() {
    // A system service reads its configuration from /etc, apart from its writable state.
    if (const char* file = std::getenv("TESSALY_CONF"); file && *file) return file;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "tessaly" / "tessaly.conf";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".config" / "tessaly" / "tessaly.conf";
    return {};
}

std::string FormatConfError(const ConfError& error, std::string_view fileName) {
    std::string text(fileName);
    if (error.line > 0) text += ":" + std::to_string(error.line);
    return text + ": " + error.message;
}

} // namespace tessaly::meter
