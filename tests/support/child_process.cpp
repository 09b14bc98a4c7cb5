// SPDX-License-Identifier: Apache-2.0
#include "tests/support/child_process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs a program with posix_spawn and gathers its stdout and stderr in one temporary file,
// readable while the child still runs. The constructor starts it, Wait polls for its end, and the
// destructor kills and reaps a child still unreaped, then removes the file. status_ stays negative
// until Wait has reaped the child; Signal and the destructor check it because a reaped process id
// may already belong to another process.
extern char** environ;

namespace tessaly::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    char path[] = "/tmp/tessaly-child-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) return;
    outputPath_ = path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    // File actions run in the order added, so the child closes the original descriptor only after
    // 1 and 2 refer to the file.
    posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `all`, so `all` must stay unchanged until posix_spawn
    // returns.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    if (!outputPath_.empty()) ::unlink(outputPath_.c_str());
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && status_ < 0) ::kill(pid_, signal);
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (status_ < 0) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Exit code 3 gives 3, SIGKILL (9) gives 128 + 9 = 137; neither is negative, so
            // storing it also marks the child as reaped.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Tested after waitpid, so a limit of zero still polls once.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

std::string ChildProcess::Output() const {
    std::ifstream in(outputPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (Output().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace tessaly::test
