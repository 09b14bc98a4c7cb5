// SPDX-License-Identifier: Apache-2.0
// The alert hooks' lines of tessaly.conf: `webhook = URL`, `exec = PROGRAM ARG...` (each up
// to kMaxHooksOfAKind times) and `exec_timeout = SECONDS`, checked before anything runs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/tessaly_conf.h"

namespace tessaly::meter::net {

// More would only slow every alarm down: the rest is refused with one error.
inline constexpr size_t kMaxHooksOfAKind = 32;
inline constexpr int kDefaultExecTimeoutMs = 10000;

struct HookLine {
    HookLine(std::string t, int l = 0) : text(std::move(t)), line(l) {}
    std::string text;
    int line = 0; // in tessaly.conf; 0: not from the file
};

struct AlertHookConfig {
    std::vector<HookLine> webhooks;
    std::vector<HookLine> execs;
    int execTimeoutMs = kDefaultExecTimeoutMs;
};

// The hook keys of the global part; a bad exec_timeout is an error and the default is used.
AlertHookConfig ReadAlertHookConfig(const ConfSection& global, std::vector<ConfError>& errors);

struct CheckedHooks {
    std::vector<std::string> urls;
    std::vector<std::vector<std::string>> commands; // SplitCommandLine's words
};

// The lines that parse, at most kMaxHooksOfAKind of each kind; one error for each line that
// does not, and one for all of a kind beyond the bound. Errors never repeat an address.
CheckedHooks CheckAlertHooks(const AlertHookConfig& config, std::vector<ConfError>& errors);

} // namespace tessaly::meter::net
