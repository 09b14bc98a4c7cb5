// SPDX-License-Identifier: Apache-2.0
#include "display/display_arguments.h"

namespace tessaly::display {

// Turns the argument list into DisplayArguments through a table whose handlers write straight into
// out as each option is met. The handlers keep a reference to out, so it must outlive the table.
// ParseDisplayArguments runs the table and adds the one rule that concerns two options.
CommandLine DisplayCommandLine(DisplayArguments& out) {
    CommandLine line;
    line.program = "orlith";
    line.synopsis = "[OPTIONS]";
    line.description = "Shows the alert state of one Tessaly meter in the whole window.";
    line.options = {
        {"--connect", "HOST[:PORT]",
         "Connect to the meter at HOST (IPv4) on PORT (9769..9762, default 9769).",
         [&out](const std::string& value) -> std::string {
             out.connect = ParseConnectTarget(value);
             if (!out.connect)
                 return "--connect wants HOST[:PORT], an IPv4 address and a port from 9762 to "
                        "9769, not '" +
                        value + "'";
             return {};
         }},
        {"--meter", "N", "Follow local meter N (1..8) over the bus.",
         [&out](const std::string& value) -> std::string {
             // 0 and 9 are outside the range and give the error text, leaving out as it was.
             const std::optional<int> n = WholeNumberIn(value, 1, 8);
             if (!n) return "--meter wants a number from 1 to 8, not '" + value + "'";
             out.meterNumber = *n;
             // The number defaults to 1, so it alone cannot tell "--meter 1" from no option.
             out.meterGiven = true;
             return {};
         }},
        {"--headless", "", "Run without a display (no window is shown).",
         [&out](const std::string&) -> std::string {
             out.headless = true;
             return {};
         }},
    };
    return line;
}

ParseResult ParseDisplayArguments(const std::vector<std::string>& args, DisplayArguments& out) {
    ParseResult result = ParseCommandLine(DisplayCommandLine(out), args);
    // Checked after the whole line is read, so the order of the two options does not matter. Help,
    // version and earlier errors pass through unchanged.
    if (result.kind == ParseResult::Kind::Run && out.connect && out.meterGiven)
        return {ParseResult::Kind::UsageError, "use either --connect or --meter", {}};
    return result;
}

} // namespace tessaly::display
