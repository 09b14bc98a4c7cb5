// What both programs do before and around their event loop: let --help and --version
// print without a display, and turn SIGTERM and SIGINT into a call on the window
// thread, so that the program can end in order.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace tessaly::meter {

// Call before the QApplication exists.
void AllowHelpWithoutDisplay(int argc, char** argv);

// While it lives, SIGTERM and SIGINT run onStop on the thread that created it (and
// SIGPIPE is ignored). One per process.
class StopSignals {
public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    bool Installed() const { return notifier_ != nullptr; }

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onStop_;
};

} // namespace tessaly::meter
