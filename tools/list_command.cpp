// SPDX-License-Identifier: Apache-2.0
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ndi/ndi_runtime.h"
#include "platform/ndi/runtime_selection.h"
#include "tools/arg_reader.h"
#include "tools/commands.h"

namespace tessaly::tools {

// Lists the NDI sources found on the network, one name a line on standard output, with errors and
// hints on standard error. Options are parsed first, and a bad one returns 2 before a finder is
// created; a finder that cannot be created returns 1. The search then lasts the whole wait unless
// a stop is requested, and finding no source still returns 0.
int RunList(const std::vector<std::string>& args) {
    double wait = 2.0;
    std::string extraIps;
    ArgReader in(args);
    while (!in.Done() && !in.Failed()) {
        const std::string& option = in.Next();
        if (option == "--wait") {
            if (auto v = in.Value(option)) {
                char* end = nullptr;
                wait = std::strtod(v->c_str(), &end);
                // Phrased as a negated range so that "nan", which strtod accepts, fails too; *end
                // catches trailing text as in "2x".
                if (v->empty() || *end || !(wait >= 0 && wait <= 3600))
                    in.Fail("bad --wait: " + *v);
            }
        } else if (option == "--extra-ips") {
            if (auto v = in.Value(option)) extraIps = *v;
        } else {
            in.Fail("unknown option " + option);
        }
    }
    if (in.Failed()) {
        std::fprintf(stderr, "tessaly-ndi list: %s\n", in.Error().c_str());
        return 2;
    }
    NdiFindSettings settings;
    settings.extra_ips = extraIps.empty() ? nullptr : extraIps.c_str();
    NdiFinder* finder = NDIlib_find_create_v2(&settings);
    if (!finder) {
        std::fputs("tessaly-ndi list: cannot create a finder\n", stderr);
        return 1;
    }
    // Waiting in steps of 100 ms lets a stop request be noticed soon; a wait of 0 skips the loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
    while (!StopRequested() && std::chrono::steady_clock::now() < deadline)
        NDIlib_find_wait_for_sources(finder, 100);
    uint32_t count = 0;
    // The finder owns this array, so the names are printed before it is destroyed.
    const NdiSource* sources = NDIlib_find_get_current_sources(finder, &count);
    for (uint32_t i = 0; i < count; ++i)
        std::printf("%s\n", sources[i].name);
    NDIlib_find_destroy(finder);
    // On standard error: scripts read the list from standard output.
    if (const std::string hint = ndi::ActiveRuntime().Hint(); !hint.empty())
        std::fprintf(stderr, "tessaly-ndi list: %s\n", hint.c_str());
    return 0;
}

} // namespace tessaly::tools
