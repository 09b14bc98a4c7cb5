// SPDX-License-Identifier: Apache-2.0
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>

#include "tools/arg_reader.h"
#include "tools/commands.h"

namespace tessaly::tools {
namespace {
// Turns SIGINT and SIGTERM into a flag for callers to poll, once InstallStopHandlers has run;
// nothing here clears it again. Also parses positive durations.
std::atomic<bool> stopRequested{false};
extern "C" void OnStopSignal(int) {
    stopRequested = true;
}
} // namespace

bool StopRequested() {
    return stopRequested;
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a closed pipe now fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

std::optional<double> ParseSeconds(const std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

} // namespace tessaly::tools
