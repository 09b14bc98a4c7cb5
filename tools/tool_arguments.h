// SPDX-License-Identifier: Apache-2.0
// tessaly-ndi's command line up to its command: the options before the command in one
// table, then the command word and the arguments that belong to it. Qt-free.
#pragma once

#include <string>
#include <vector>

#include "common/command_line.h"

namespace tessaly::tools {

struct ToolArguments {
    std::string command;           // list, send or recv
    std::vector<std::string> rest; // the command's own arguments
};

CommandLine ToolCommandLine(ToolArguments& out);

// A missing or unknown command is a usage error.
ParseResult ParseToolArguments(const std::vector<std::string>& args, ToolArguments& out);

} // namespace tessaly::tools
