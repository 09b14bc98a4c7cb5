// SPDX-License-Identifier: Apache-2.0
// Runs the hook programs on each alarm event, without a shell, with the event in their
// environment. Each hook has its own queue and runs one at a time, in order, so a hook
// that never ends delays only itself. A run still going after `timeoutMs` gets SIGTERM,
// then SIGKILL `graceMs` later, with its whole process group. A full queue drops its
// oldest run, counted per hook. Standard input and output are /dev/null and standard
// error is the meter's own, so no pipe can fill up and stall a hook or the meter.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "meter/monitoring/hook_payload.h"
#include "meter/monitoring/hook_stats.h"

namespace tessaly::meter::net {

struct ExecHookOptions {
    int timeoutMs = 10000;
    int graceMs = 2000;
    size_t queueLimit = 16; // per hook, besides the run going on
};

class ExecHooks {
public:
    // Each command is a program and its arguments (SplitCommandLine).
    ExecHooks(std::vector<std::vector<std::string>> commands, ExecHookOptions options = {},
              std::function<void(const std::string&)> report = {});
    ~ExecHooks(); // kills what still runs
    ExecHooks(const ExecHooks&) = delete;
    ExecHooks& operator=(const ExecHooks&) = delete;

    // Queues a run of every hook with this environment added to the meter's; never waits.
    void Run(const Environment& environment);

    // Sums over every hook.
    int Running() const;
    size_t Waiting() const;
    uint64_t Started() const;
    uint64_t Killed() const;
    uint64_t Dropped() const;
    std::vector<ExecHookStats> Stats() const;

private:
    struct Hook;
    void StartNext(Hook& h);
    void Ended(Hook& h, bool started, int exitCode, bool crashed);
    void Reap(Hook& h);
    void TimedOut(Hook& h);
    template <typename F> uint64_t Sum(F f) const;

    ExecHookOptions options_;
    std::function<void(const std::string&)> report_;
    std::vector<std::unique_ptr<Hook>> hooks_;
    QObject context_; // after hooks_: gone first, with every connection to it
};

} // namespace tessaly::meter::net
