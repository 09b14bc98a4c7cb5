/*
 * Starts external programs for each event and keeps their number and running time bounded. Run
 * queues one job per command, StartWaiting moves jobs into free slots, and Start sets up the
 * process and its kill timer. When a process finishes or fails to start, Ended frees its slot and
 * calls StartWaiting again, so the queue drains without polling. Signals carry a raw Process
 * pointer, which is valid as long as its entry is in running_.
 */
#include "meter/net/exec_hooks.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <csignal>
#include <unistd.h>

namespace tessaly::meter::net {

namespace {

// Ended runs inside a signal of the QProcess it removes; deleting the object on the spot would
// destroy the sender while it is still emitting.
struct DeleteLater {
    void operator()(QObject* o) const { o->deleteLater(); }
};

// The hook's whole process group: a script's own children go with it.
void KillGroup(QProcess& process) {
    // The id is 0 when no process runs. The check matters because kill() with 0 would signal the
    // meter's own group.
    qint64 pid = process.processId();
    if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
}

} // namespace

struct ExecHooks::Process {
    std::unique_ptr<QProcess, DeleteLater> process;
    std::unique_ptr<QTimer, DeleteLater> killTimer;
    std::string name;
};

ExecHooks::ExecHooks(std::vector<std::vector<std::string>> commands, ExecHookOptions options,
                     std::function<void(const std::string&)> report)
    : commands_(std::move(commands)), options_(options), report_(std::move(report)) {}

ExecHooks::~ExecHooks() {
    for (auto& p : running_) {
        // Cut before the kill: finished() would otherwise call Ended, which erases from running_
        // during this loop and starts waiting jobs.
        p->process->disconnect(&context_);
        KillGroup(*p->process);
        // Gives each killed process up to a second to end, so that it is reaped before its
        // QProcess goes.
        p->process->waitForFinished(1000);
    }
}

void ExecHooks::Run(const Environment& environment) {
    for (const auto& command : commands_) {
        if (waiting_.size() >= options_.queueLimit) {
            waiting_.pop_front();
            ++dropped_;
        }
        // The job points into commands_, which must therefore not change after construction; the
        // environment is copied.
        waiting_.push_back(Job{&command, environment});
        StartWaiting();
    }
}

void ExecHooks::StartWaiting() {
    while (!waiting_.empty() && static_cast<int>(running_.size()) < options_.maxRunning) {
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        Start(std::move(job));
    }
}

void ExecHooks::Start(Job job) {
    auto p = std::make_unique<Process>();
    p->name = job.command->front();
    p->process.reset(new QProcess);
    QProcess& process = *p->process;
    process.setProgram(QString::fromStdString(job.command->front()));
    QStringList args;
    for (size_t i = 1; i < job.command->size(); ++i)
        args << QString::fromStdString((*job.command)[i]);
    process.setArguments(args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // insert() replaces a variable of the same name inherited from the meter.
    for (const auto& [k, v] : job.environment)
        env.insert(QString::fromStdString(k), QString::fromStdString(v));
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A group of its own, so that the kill reaches whatever the hook started.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });

    Process* raw = p.get();
    QObject::connect(&process, &QProcess::finished, &context_, [this, raw] { Ended(raw); });
    QObject::connect(
        &process, &QProcess::errorOccurred, &context_, [this, raw](QProcess::ProcessError error) {
            // Other errors, such as a crash, are left to finished(), which does not come after a
            // failed start.
            if (error != QProcess::FailedToStart) return;
            if (report_) {
                report_("Hook " + raw->name +
                        " could not start: " + raw->process->errorString().toStdString());
            }
            Ended(raw);
        });
    p->killTimer.reset(new QTimer);
    p->killTimer->setSingleShot(true);
    // The slot is not freed here; the kill leads to finished(), and Ended does the rest.
    QObject::connect(p->killTimer.get(), &QTimer::timeout, &context_, [this, raw] {
        ++killed_;
        if (report_) report_("Hook " + raw->name + " killed after running too long");
        KillGroup(*raw->process);
    });
    running_.push_back(std::move(p));
    ++started_;
    process.start();
    raw->killTimer->start(options_.killAfterMs);
}

void ExecHooks::Ended(Process* p) {
    for (auto it = running_.begin(); it != running_.end(); ++it) {
        if (it->get() != p) continue;
        // The objects outlive this call through deleteLater(), so their signals are cut first, or
        // a late one would carry a dangling pointer.
        p->process->disconnect(&context_);
        p->killTimer->disconnect(&context_);
        p->killTimer->stop();
        running_.erase(it);
        break;
    }
    StartWaiting();
}

} // namespace tessaly::meter::net
