/*
 * Builds the table of command-line options, whose handlers write straight into a MeterArguments,
 * and runs the general parser over it.
 */
#include "meter/core/meter_arguments.h"

namespace tessaly::meter {

// The handlers hold a reference to out, so out must live as long as the returned table.
CommandLine MeterCommandLine(MeterArguments& out) {
    CommandLine line;
    line.program = "tessaly";
    line.synopsis = "[OPTIONS]";
    line.description = "Watches one NDI source and raises alarms when its audio goes missing, "
                       "too quiet or too loud.";
    line.options = {
        {"--source", "TEXT",
         "Select the first source whose name contains TEXT (any case) as soon as it is listed.",
         [&out](const std::string& value) -> std::string {
             // Every name contains the empty text, so it would match whichever source came first.
             if (value.empty()) return "--source needs a non-empty TEXT";
             out.source = value;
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

ParseResult ParseMeterArguments(const std::vector<std::string>& args, MeterArguments& out) {
    return ParseCommandLine(MeterCommandLine(out), args);
}

} // namespace tessaly::meter
