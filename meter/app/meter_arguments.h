// SPDX-License-Identifier: Apache-2.0
// The meter's command line: its options in one table, without Qt.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/command_line.h"
#include "meter/monitoring/http_listen.h"

namespace tessaly::meter {

struct MeterArguments {
    std::string source;    // --source: pick the first source whose name contains it
    bool headless = false; // no window at all: messages go to standard error
    bool noSave = false;   // --no-save: the settings file is left as it is at exit
    bool listDevices = false;
    std::optional<net::HttpListen> http; // --http ADDRESS:PORT or off
    int meterNumber = 0;                 // --meter N (1 to 8); 0: the lowest free number
    // The settings options as given ("ok-high", "20"), in order: checked once the
    // machine's devices are known (TakeSettingOption).
    std::vector<std::pair<std::string, std::string>> settings;
    // The alarm rule options as keys and values ("restore_delay", "20"), in order:
    // checked here, applied over the configuration file's rules at start-up.
    std::vector<std::pair<std::string, std::string>> alertRules;
    // The picture rule options the same way ("freeze_after", "off").
    std::vector<std::pair<std::string, std::string>> videoRules;
};

// The table, writing into out.
CommandLine MeterCommandLine(MeterArguments& out);

ParseResult ParseMeterArguments(const std::vector<std::string>& args, MeterArguments& out);

} // namespace tessaly::meter
