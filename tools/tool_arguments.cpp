// SPDX-License-Identifier: Apache-2.0
#include "tools/tool_arguments.h"

namespace tessaly::tools {

// Parses in two steps: this table covers what precedes the command, then ParseToolArguments takes
// the first leftover word as the command and keeps the rest for it.
CommandLine ToolCommandLine(ToolArguments&) {
    CommandLine line;
    line.program = "tessaly-ndi";
    line.synopsis = "COMMAND [OPTIONS]";
    line.wordEndsOptions = true;
    // Options that come before the command and apply to every command go here.
    return line;
}

ParseResult ParseToolArguments(const std::vector<std::string>& args, ToolArguments& out) {
    ParseResult result = ParseCommandLine(ToolCommandLine(out), args);
    if (result.kind != ParseResult::Kind::Run) return result;
    if (result.rest.empty())
        return {ParseResult::Kind::UsageError, "which command? list, send or recv", {}};
    out.command = result.rest.front();
    out.rest.assign(result.rest.begin() + 1, result.rest.end());
    // Tested before the command check, which would otherwise report "help" as unknown.
    if (out.command == "help") return {ParseResult::Kind::Help, {}, {}};
    if (out.command != "list" && out.command != "send" && out.command != "recv")
        return {ParseResult::Kind::UsageError, "unknown command '" + out.command + "'", {}};
    // result.rest still begins with the command word; out.rest does not.
    return result;
}

} // namespace tessaly::tools
