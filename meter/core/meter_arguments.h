// The meter's command line: its options in one table, without Qt.
#pragma once

#include <string>
#include <vector>

#include "common/command_line.h"

namespace tessaly::meter {

struct MeterArguments {
    std::string source; // --source: pick the first source whose name contains it
    bool headless = false;
};

// The table, writing into out.
CommandLine MeterCommandLine(MeterArguments& out);

ParseResult ParseMeterArguments(const std::vector<std::string>& args, MeterArguments& out);

} // namespace tessaly::meter
