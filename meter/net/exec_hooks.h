// Runs the hook programs on each alarm event, without a shell, with the event in their
// environment. At most `maxRunning` at a time (the rest wait in a bounded queue whose
// oldest entry is dropped and counted when full); each is killed with its process group
// after `killAfterMs`. Their standard input and output are /dev/null and their standard
// error is the meter's own, so no pipe can fill up and stall them or the meter.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "meter/net/hook_payload.h"

class QProcess;

namespace tessaly::meter::net {

struct ExecHookOptions {
    int maxRunning = 4;
    int killAfterMs = 30000;
    size_t queueLimit = 64;
};

class ExecHooks {
public:
    // Each command is a program and its arguments (SplitCommandLine).
    ExecHooks(std::vector<std::vector<std::string>> commands, ExecHookOptions options = {},
              std::function<void(const std::string&)> report = {});
    ~ExecHooks(); // kills what still runs
    ExecHooks(const ExecHooks&) = delete;
    ExecHooks& operator=(const ExecHooks&) = delete;

    // Queues every command with this environment added to the meter's; never waits.
    void Run(const Environment& environment);

    int Running() const { return static_cast<int>(running_.size()); }
    size_t Waiting() const { return waiting_.size(); }
    uint64_t Started() const { return started_; }
    uint64_t Killed() const { return killed_; }
    uint64_t Dropped() const { return dropped_; }

private:
    struct Job {
        const std::vector<std::string>* command;
        Environment environment;
    };
    struct Process;
    void StartWaiting();
    void Start(Job job);
    void Ended(Process* p);

    std::vector<std::vector<std::string>> commands_;
    ExecHookOptions options_;
    std::function<void(const std::string&)> report_;
    QObject context_;
    std::deque<Job> waiting_;
    std::list<std::unique_ptr<Process>> running_;
    uint64_t started_ = 0;
    uint64_t killed_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace tessaly::meter::net
