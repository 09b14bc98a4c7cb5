// SPDX-License-Identifier: Apache-2.0
#include "meter/monitoring/exec_hooks.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <csignal>
#include <deque>
#include <filesystem>
#include <unistd.h>

namespace tessaly::meter::net {

namespace {

// The hook's whole process group: a script's own children go with it.
void SignalGroup(qint64 group, int signal) {
    if (group > 0) ::kill(-static_cast<pid_t>(group), signal);
}

std::string Seconds(int ms) {
    std::string s = std::to_string(ms / 1000);
    if (ms % 1000) s += "." + std::to_string(ms % 1000 / 100);
    return s + " s";
}

} // namespace

struct ExecHooks::Hook {
    std::vector<std::string> command;
    std::string name; // "Hook 2 (/usr/local/bin/notify)": no arguments, they may hold secrets
    std::deque<Environment> queue;
    // The run going on. Freed only from the event loop, never inside one of its signals:
    // QProcess reports a failed start from within start() itself.
    std::unique_ptr<QProcess> process;
    qint64 group = 0;      // its process group, once started
    bool ending = false;   // it ended; cleared away on the next turn of the event loop
    bool stopping = false; // it ran too long and was told to stop
    bool failing = false;  // the last run failed: said once until a run goes well
    QTimer term;
    QTimer kill;
    ExecHookStats stats;
};

ExecHooks::ExecHooks(std::vector<std::vector<std::string>> commands, ExecHookOptions options,
                     std::function<void(const std::string&)> report)
    : options_(options), report_(std::move(report)) {
    for (auto& command : commands) {
        auto h = std::make_unique<Hook>();
        h->stats.index = static_cast<int>(hooks_.size()) + 1;
        h->stats.program = std::filesystem::path(command.front()).filename().string();
        h->name = "Hook " + std::to_string(h->stats.index) + " (" + command.front() + ")";
        h->command = std::move(command);
        h->term.setSingleShot(true);
        h->kill.setSingleShot(true);
        Hook* raw = h.get();
        QObject::connect(&h->term, &QTimer::timeout, &context_, [this, raw] { TimedOut(*raw); });
        QObject::connect(&h->kill, &QTimer::timeout, &context_, [raw] {
            if (raw->process && !raw->ending) SignalGroup(raw->group, SIGKILL);
        });
        hooks_.push_back(std::move(h));
    }
}

ExecHooks::~ExecHooks() {
    for (auto& h : hooks_) {
        if (!h->process) continue;
        h->process->disconnect(&context_);
        SignalGroup(h->group ? h->group : h->process->processId(), SIGKILL);
        h->process->waitForFinished(1000);
    }
}

template <typename F> uint64_t ExecHooks::Sum(F f) const {
    uint64_t n = 0;
    for (const auto& h : hooks_)
        n += f(*h);
    return n;
}

int ExecHooks::Running() const {
    return static_cast<int>(Sum([](const Hook& h) { return h.process ? 1 : 0; }));
}
size_t ExecHooks::Waiting() const {
    return Sum([](const Hook& h) { return h.queue.size(); });
}
uint64_t ExecHooks::Started() const {
    return Sum([](const Hook& h) { return h.stats.started; });
}
uint64_t ExecHooks::Killed() const {
    return Sum([](const Hook& h) { return h.stats.killed; });
}
uint64_t ExecHooks::Dropped() const {
    return Sum([](const Hook& h) { return h.stats.dropped; });
}

std::vector<ExecHookStats> ExecHooks::Stats() const {
    std::vector<ExecHookStats> all;
    for (const auto& h : hooks_) {
        all.push_back(h->stats);
        all.back().queued = h->queue.size();
        all.back().running = h->process && !h->ending;
    }
    return all;
}

void ExecHooks::Run(const Environment& environment) {
    for (auto& h : hooks_) {
        if (h->queue.size() >= options_.queueLimit) {
            h->queue.pop_front();
            ++h->stats.dropped;
        }
        h->queue.push_back(environment);
        StartNext(*h);
    }
}

void ExecHooks::StartNext(Hook& h) {
    if (h.process || h.queue.empty()) return;
    Environment environment = std::move(h.queue.front());
    h.queue.pop_front();
    h.process = std::make_unique<QProcess>();
    QProcess* process = h.process.get();
    process->setProgram(QString::fromStdString(h.command.front()));
    QStringList args;
    for (size_t i = 1; i < h.command.size(); ++i)
        args << QString::fromStdString(h.command[i]);
    process->setArguments(args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [k, v] : environment)
        env.insert(QString::fromStdString(k), QString::fromStdString(v));
    process->setProcessEnvironment(env);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A group of its own, so that the stop reaches whatever the hook started.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });

    Hook* raw = &h;
    QObject::connect(process, &QProcess::started, &context_, [raw, process] {
        raw->group = process->processId();
        ++raw->stats.started;
    });
    QObject::connect(process, &QProcess::finished, &context_,
                     [this, raw](int exitCode, QProcess::ExitStatus status) {
                         Ended(*raw, true, exitCode, status == QProcess::CrashExit);
                     });
    QObject::connect(process, &QProcess::errorOccurred, &context_,
                     [this, raw](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) Ended(*raw, false, 0, false);
                     });
    process->start();
    if (!h.ending) h.term.start(options_.timeoutMs);
}

void ExecHooks::Ended(Hook& h, bool started, int exitCode, bool crashed) {
    if (h.ending) return;
    h.ending = true;
    h.term.stop();
    std::string failure;
    if (!started) {
        ++h.stats.failedToStart;
        failure = "could not start: " + h.process->errorString().toStdString();
    } else if (h.stopping) {
        // Counted and said when it was stopped.
    } else if (crashed) {
        ++h.stats.exitedNonZero;
        failure = "ended by a signal";
    } else if (exitCode != 0) {
        ++h.stats.exitedNonZero;
        failure = "exited with " + std::to_string(exitCode);
    }
    // Said when it starts failing and when it works again, not on every event.
    if (report_ && !failure.empty() && !h.failing) {
        report_(h.name + " " + failure);
    } else if (report_ && failure.empty() && h.failing && !h.stopping) {
        report_(h.name + " runs well again");
    }
    if (!h.stopping) h.failing = !failure.empty();
    QMetaObject::invokeMethod(
        &context_, [this, &h] { Reap(h); }, Qt::QueuedConnection);
}

void ExecHooks::Reap(Hook& h) {
    h.term.stop();
    h.kill.stop();
    if (!h.process) return;
    h.process->disconnect(&context_);
    // Whatever a stopped hook left behind in its group goes too.
    if (h.stopping) SignalGroup(h.group, SIGKILL);
    h.process.reset();
    h.group = 0;
    h.ending = false;
    h.stopping = false;
    StartNext(h);
}

void ExecHooks::TimedOut(Hook& h) {
    if (!h.process || h.ending) return;
    ++h.stats.killed;
    h.stopping = true;
    if (report_) {
        report_(h.name + " still running after " + Seconds(options_.timeoutMs) + ": stopped");
    }
    SignalGroup(h.group ? h.group : h.process->processId(), SIGTERM);
    h.kill.start(options_.graceMs);
}

} // namespace tessaly::meter::net
