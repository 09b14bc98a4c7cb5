// SPDX-License-Identifier: Apache-2.0
#include "common/command_line.h"

#include <algorithm>
#include <charconv>

namespace tessaly {

namespace {

// Names match exactly and the first of any duplicates wins. The pointer refers into line.options,
// so it is valid only while that list is unchanged.
const OptionEntry* Find(const CommandLine& line, std::string_view name) {
    for (const OptionEntry& option : line.options)
        if (option.name == name) return &option;
    return nullptr;
}

} // namespace

// Handlers run as the arguments are read, left to right, so options before an error or a help
// request have already taken effect when this returns.
ParseResult ParseCommandLine(const CommandLine& line, const std::vector<std::string>& args) {
    auto fail = [](std::string error) {
        return ParseResult{ParseResult::Kind::UsageError, std::move(error), {}};
    };
    // Handlers return an empty string for success and the error text otherwise.
    auto word = [&](const std::string& arg) -> std::string {
        if (!line.takeWord) return "unexpected argument '" + arg + "'";
        return line.takeWord(arg);
    };
    bool wordsOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone "-" count as words, as does everything after "--".
        if (wordsOnly || arg.size() < 2 || arg[0] != '-') {
            if (line.wordEndsOptions) {
                ParseResult result;
                // The rest starts at the word itself and is left unparsed: "run --x" gives both
                // "run" and "--x" to the caller.
                result.rest.assign(args.begin() + std::ptrdiff_t(i), args.end());
                return result;
            }
            if (std::string error = word(arg); !error.empty()) return fail(error);
            continue;
        }
        if (arg == "--") {
            wordsOnly = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") return {ParseResult::Kind::Help, {}, {}};
        if (arg == "--version") return {ParseResult::Kind::Version, {}, {}};
        // Only the first '=' splits, so "--a=b=c" gives the name "--a" and the value "b=c".
        // Without one, substr up to npos keeps the whole argument.
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionEntry* option = Find(line, name);
        if (!option) return fail("unknown option '" + name + "'");
        std::string value;
        if (option->valueName.empty()) {
            if (equals != std::string::npos) return fail(name + " takes no value");
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken even if it begins with '-', so negative numbers work; the
            // increment keeps it from being parsed again.
            value = args[++i];
        } else {
            return fail(name + " needs a value (" + option->valueName + ")");
        }
        if (std::string error = option->take(value); !error.empty()) return fail(error);
    }
    return {};
}

std::string HelpText(const CommandLine& line) {
    std::string text = "Usage: " + line.program + " " + line.synopsis + "\n";
    if (!line.description.empty()) text += "\n" + line.description + "\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const OptionEntry& option : line.options)
        rows.emplace_back(option.name + (option.valueName.empty() ? "" : " " + option.valueName),
                          option.help);
    rows.emplace_back("-h, --help", "Show this help and exit.");
    rows.emplace_back("--version", "Show the version and exit.");
    // The widest left column gets two spaces after it and shorter ones are padded to match: if
    // "-h, --help" (10) is widest, "--version" (9) gets three.
    size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    text += "\nOptions:\n";
    for (const auto& [left, right] : rows)
        text += "  " + left + std::string(width - left.size() + 2, ' ') + right + "\n";
    return text;
}

std::string UsageErrorText(const std::string& program, const std::string& error) {
    return program + ": " + error + "\nTry '" + program + " --help' for more information.\n";
}

// Both bounds are inclusive. from_chars accepts no leading space or '+', reports empty or
// overflowing text through ec, and stops early on "12x", which the ptr check rejects.
std::optional<int> WholeNumberIn(std::string_view text, int low, int high) {
    int n = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, n);
    if (ec != std::errc() || ptr != end || n < low || n > high) return std::nullopt;
    return n;
}

} // namespace tessaly
