// SPDX-License-Identifier: Apache-2.0
// What both programs do before and around their event loop: find out whether there is a
// display before the toolkit needs one, and turn SIGTERM, SIGINT and SIGHUP into calls on
// the window thread, so that the program can end in order.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace tessaly::meter {

// Call before the QApplication exists. headless chooses the offscreen platform.
// Without a display it prints "PROGRAM: no display: ..." and returns false (exit 1).
// Until DisplayStarted(), a toolkit that still cannot open its display prints the same
// line and ends the process with status 1 instead of aborting.
bool PrepareDisplay(const char* program, bool headless);
// Call once the QApplication exists.
void DisplayStarted();

// While it lives, SIGTERM and SIGINT run onStop on the thread that created it (and
// SIGPIPE is ignored); SIGHUP runs onHangup, or onStop when there is none. One per
// process.
class StopSignals {
public:
    // onUser1: SIGUSR1 ("Reset loudness"); without it the signal keeps its default.
    explicit StopSignals(std::function<void()> onStop, std::function<void()> onHangup = {},
                         std::function<void()> onUser1 = {});
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    bool Installed() const { return notifier_ != nullptr; }

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onStop_;
    std::function<void()> onHangup_;
    std::function<void()> onUser1_;
};

} // namespace tessaly::meter
