// SPDX-License-Identifier: Apache-2.0
// tessaly-ndi: publishes test sources and inspects sources, so that a meter can be tried
// and tested without other equipment.

#include <cstdio>
#include <string>
#include <vector>

#include <cstdlib>

#include "common/version.h"
#include "common/version_commit.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/runtime_selection.h"
#include "tools/commands.h"
#include "tools/tool_arguments.h"

namespace {

// Takes --runtime out of the command line, parses what is left and runs the chosen command between
// NDIlib_initialize and NDIlib_destroy. The runtime choice travels in an environment variable, so
// it is set before ActiveRuntime() is first called. Help and version answers leave early, without
// starting the NDI library. The exit status is the command's own, or 1 when the runtime is refused
// or cannot start.
const char* kUsage =
    "Usage: tessaly-ndi COMMAND [OPTIONS]\n"
    "\n"
    "  list [--wait SECONDS] [--extra-ips HOSTS]\n"
    "      Waits for discovery (default 2 s) and prints every source's full name.\n"
    "  send --name NAME [--seconds S] [--audio tone:DBFS[:HZ]|silence|none] [--channels N]\n"
    "       [--rate HZ] [--video WxH|none] [--fps N/D] [--fourcc UYVY|UYVA|BGRA|BGRX]\n"
    "       [--aspect R] [--tally program|preview|both|none] [--script SEGMENTS [--loop]]\n"
    "       [--print-segments] [--wav FILE]\n"
    "      Publishes a test source until killed, until S seconds have passed, or until the\n"
    "      script ends. SEGMENTS: comma-separated tone:DBFS:SECONDS, loud:LUFS:SECONDS\n"
    "      (pink noise at that loudness), silence:SECONDS, none:SECONDS (no audio\n"
    "      frames), gone:SECONDS (the source withdrawn), and with\n"
    "      the --audio sound still:SECONDS, black:SECONDS or novideo:SECONDS;\n"
    "      --loop runs the script again and again; --print-segments prints\n"
    "      'segment: KIND TIME' (UTC) as each segment starts.\n"
    "      Prints every metadata frame a receiver sends as 'metadata: TEXT'.\n"
    "  recv TEXT [--seconds S] [--bandwidth lowest|highest] [--png FILE] [--extra-ips HOSTS]\n"
    "      Connects to the first source whose name contains TEXT and prints one line per\n"
    "      frame for S seconds (default 5). Exit status 1 if no source was found.\n"
    "\n"
    "  --runtime auto|own|vendor\n"
    "      Which NDI runtime to use (before or after COMMAND); overrides TESSALY_NDI_RUNTIME\n"
    "      and runtime = in ndi.conf. auto: the vendor's when installed, else our own.\n"
    "  --help, --version\n";

// Takes --runtime VALUE out of args and hands it to the runtime's choice; false (with a
// message) when its value is missing or unknown.
bool TakeRuntimeOption(std::vector<std::string>& args) {
    // Goes through the whole list, so the option may stand before or after the command; given
    // twice, the later value overwrites the earlier one.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--runtime") continue;
        // The bounds test comes first, so args[i + 1] is never read past the end when --runtime is
        // the last word.
        if (i + 1 >= args.size() || !tessaly::ndi::ParseRuntimeChoice(args[i + 1])) {
            std::fputs("tessaly-ndi: --runtime takes auto, own or vendor\n", stderr);
            return false;
        }
        ::setenv("TESSALY_NDI_RUNTIME", args[i + 1].c_str(), 1);
        args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
        // The next argument has moved into slot i, so the step back lets the loop look at it. At i
        // = 0 the unsigned value wraps round and the loop's ++i brings it back to 0.
        --i;
    }
    return true;
}

void PrintWarnings(const tessaly::ndi::RuntimeSelection& runtime) {
    for (const auto& warning : runtime.warnings)
        std::fprintf(stderr, "tessaly-ndi: %s\n", warning.c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!TakeRuntimeOption(args)) {
        std::fputs(
            tessaly::UsageErrorText("tessaly-ndi", "--runtime takes auto, own or vendor").c_str(),
            stderr);
        return tessaly::kUsageErrorStatus;
    }
    tessaly::tools::ToolArguments arguments;
    const tessaly::ParseResult parsed = tessaly::tools::ParseToolArguments(args, arguments);
    switch (parsed.kind) {
    case tessaly::ParseResult::Kind::Help:
        std::fputs(kUsage, stdout);
        return 0;
    // The version answer also names the active runtime, so it has to make the selection, and a
    // refused runtime gives status 1 here as it does for a command.
    case tessaly::ParseResult::Kind::Version: {
        const auto& runtime = tessaly::ndi::ActiveRuntime();
        PrintWarnings(runtime);
        std::printf("tessaly-ndi %s\n%s\n", TESSALY_VERSION_COMMIT, runtime.Line().c_str());
        return runtime.refused ? 1 : 0;
    }
    case tessaly::ParseResult::Kind::UsageError:
        std::fputs(tessaly::UsageErrorText("tessaly-ndi", parsed.error).c_str(), stderr);
        return tessaly::kUsageErrorStatus;
    case tessaly::ParseResult::Kind::Run:
        break;
    }
    const auto& runtime = tessaly::ndi::ActiveRuntime();
    PrintWarnings(runtime);
    // Goes to stderr, which keeps stdout for the output of the commands that scripts and tests
    // read.
    std::fprintf(stderr, "%s\n", runtime.Line().c_str());
    // Checked before NDIlib_initialize(), so no library call is made on a refused runtime.
    if (runtime.refused) return 1;
    if (!NDIlib_initialize()) {
        std::fputs("tessaly-ndi: the NDI runtime cannot start on this machine\n", stderr);
        return 1;
    }
    // Comes before the command starts, because the send and recv loops poll StopRequested() and
    // leave in order, releasing what they hold.
    tessaly::tools::InstallStopHandlers();
    // Line-buffered so that a test reading our output sees each line as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int status = 0;
    // Any name other than list and send lands in RunRecv, so a command added to the parser needs a
    // branch of its own here.
    if (arguments.command == "list")
        status = tessaly::tools::RunList(arguments.rest);
    else if (arguments.command == "send")
        status = tessaly::tools::RunSend(arguments.rest);
    else
        status = tessaly::tools::RunRecv(arguments.rest);
    // RunSend and RunRecv have destroyed their senders, finders and receivers by the time they
    // return, so nothing of theirs outlives the library.
    NDIlib_destroy();
    // The commands print what was wrong; the way to help is the same for all.
    if (status == tessaly::kUsageErrorStatus)
        std::fputs("Try 'tessaly-ndi --help' for more information.\n", stderr);
    return status;
}
