// SPDX-License-Identifier: Apache-2.0
// A table of options and one walk over the arguments, shared by the three programs, so
// that each program lists its options in one place and all report usage errors alike.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

struct OptionEntry {
    std::string name;      // "--source"
    std::string valueName; // "TEXT"; empty for an option without a value
    std::string help;      // one line for --help
    // Takes the value (empty for an option without one); returns an error text, or ""
    // when the value is good.
    std::function<std::string(const std::string& value)> take;
};

struct CommandLine {
    std::string program;  // the name messages start with
    std::string synopsis; // "[OPTIONS]", shown after the name in --help
    std::string description;
    std::vector<OptionEntry> options;
    // Words that are not options; null: there may be none. Returns an error text or "".
    std::function<std::string(const std::string& word)> takeWord;
    // The first word ends the options: it and everything after it are left in
    // ParseResult::rest (a command and its own arguments).
    bool wordEndsOptions = false;
};

struct ParseResult {
    enum class Kind { Run, Help, Version, UsageError };
    Kind kind = Kind::Run;
    std::string error;             // for UsageError: one line, without the program's name
    std::vector<std::string> rest; // with wordEndsOptions: the first word and what follows
};

// Walks args (without the program's name). "--name value", "--name=value", "--help",
// "-h", "--version" and "--" (only words after it) are understood. The first error ends
// the walk.
ParseResult ParseCommandLine(const CommandLine& line, const std::vector<std::string>& args);

// The --help text: usage line, description and one line per option.
std::string HelpText(const CommandLine& line);

// The two lines a usage error prints: "PROGRAM: ERROR" and where to find help.
std::string UsageErrorText(const std::string& program, const std::string& error);

// A whole decimal number from low to high, nothing else in the text; nullopt otherwise.
std::optional<int> WholeNumberIn(std::string_view text, int low, int high);

// Exit status of a usage error.
inline constexpr int kUsageErrorStatus = 2;

} // namespace tessaly
