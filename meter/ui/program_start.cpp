/*
 * Prepares a process for its event loop: chooses a Qt platform for runs that only print, and
 * carries stop signals to the window thread. A signal handler may do very little, so OnStopSignal
 * just writes one byte to a socket pair. The notifier sees that byte in the event loop and runs
 * onStop_ there, where ordinary Qt code is allowed.
 */
#include "meter/ui/program_start.h"

#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly::meter {

namespace {
int signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}
} // namespace

void AllowHelpWithoutDisplay(int argc, char** argv) {
    // --help and --version only print: they must work without a display too.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--help" || arg == "-h" || arg == "--help-all" || arg == "--version" ||
             arg == "-v") &&
            !std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

StopSignals::StopSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
    std::signal(SIGPIPE, SIG_IGN);
    // Without a pair the signals keep their former action, and Installed() returns false.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
        onStop_();
    });
}

StopSignals::~StopSignals() {
    // The notifier goes before its descriptor closes, and the default actions return before the
    // write end closes, so the handler cannot write to a closed or reused descriptor.
    notifier_.reset();
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    for (int& fd : signalPipe)
        if (fd >= 0) ::close(std::exchange(fd, -1));
}

} // namespace tessaly::meter
