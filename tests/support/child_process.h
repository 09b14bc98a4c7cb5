// SPDX-License-Identifier: Apache-2.0
// A program started by a test, with its standard output collected in a file. Ended by
// its own process id only (never by name) when the object goes away.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessaly::test {

class ChildProcess {
public:
    // Starts program with args; the child inherits the environment. stdout and stderr
    // go to a private temporary file.
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Sends a signal to the child (only while it has not been reaped).
    void Signal(int signal);
    // Waits up to limit for the child to end; its exit status, or -1 if still running.
    // A child ended by a signal reports 128 + the signal number.
    int Wait(std::chrono::milliseconds limit);
    // Everything the child printed so far.
    std::string Output() const;
    // Waits until Output() contains text.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string outputPath_;
};

} // namespace tessaly::test
