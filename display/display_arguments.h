// SPDX-License-Identifier: Apache-2.0
// The display's command line: its options in one table, without Qt.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "display/presentation.h"

namespace tessaly::display {

struct DisplayArguments {
    std::optional<ConnectTarget> connect; // --connect HOST[:PORT]
    int meterNumber = 1;                  // --meter N, 1..8
    bool meterGiven = false;
    bool headless = false;
};

CommandLine DisplayCommandLine(DisplayArguments& out);

// Also refuses --connect together with --meter.
ParseResult ParseDisplayArguments(const std::vector<std::string>& args, DisplayArguments& out);

} // namespace tessaly::display
