// SPDX-License-Identifier: Apache-2.0
#include "draw/program_start.h"

#include <QSocketNotifier>
#include <QtGlobal>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/display_check.h"

namespace tessaly::meter {

namespace {
// Checks for a display, holds platform warnings back while the toolkit starts, and turns signals
// into callbacks. PrepareDisplay installs the message handler that DisplayStarted takes out again,
// and heldWarnings carries the text between them. OnStopSignal writes the signal number to
// signalPipe[1]; the notifier on signalPipe[0] reads it in the event loop and picks the callback,
// which is therefore free of the limits on code inside a signal handler.
int signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signal) {
    // write() may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}
} // namespace

namespace {
const char* startingProgram = nullptr;
QtMessageHandler previousHandler = nullptr;
// Platform warnings held back while the display opens: a failed start replaces them
// with one line, a good one prints them after all.
std::vector<std::pair<QtMsgType, std::string>> heldWarnings;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s: %s\n", startingProgram, kNoDisplayMessage);
        // _Exit ends the process here, without exit handlers or static destructors, before Qt can
        // abort on the fatal message.
        std::_Exit(1);
    }
    if (context.category && std::string_view(context.category).starts_with("qt.qpa")) {
        heldWarnings.emplace_back(type, text.toStdString());
        return;
    }
    if (previousHandler) previousHandler(type, context, text);
}
} // namespace

bool PrepareDisplay(const char* program, bool headless) {
    // Set before the check below, whose lookup reads the environment.
    if (headless) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!DisplayExpected([](const char* name) { return std::getenv(name); })) {
        std::fprintf(stderr, "%s: %s\n", program, kNoDisplayMessage);
        return false;
    }
    startingProgram = program;
    previousHandler = qInstallMessageHandler(StartupMessageHandler);
    return true;
}

void DisplayStarted() {
    // The old handler goes back first; otherwise the loop would feed the qt.qpa handler and append
    // to the list it is walking.
    qInstallMessageHandler(previousHandler);
    for (const auto& [type, text] : heldWarnings)
        qt_message_output(type, QMessageLogContext(), QString::fromStdString(text));
    heldWarnings.clear();
}

StopSignals::StopSignals(std::function<void()> onStop, std::function<void()> onHangup,
                         std::function<void()> onUser1)
    : onStop_(std::move(onStop)), onHangup_(std::move(onHangup)), onUser1_(std::move(onUser1)) {
    std::signal(SIGPIPE, SIG_IGN);
    // On failure no handler is installed and notifier_ stays null, which is what Installed()
    // reports.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    if (onUser1_) sigaction(SIGUSR1, &action, nullptr);
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) != 1) return;
        // A SIGHUP without onHangup_ falls through to onStop_. SIGUSR1 needs no such test, as its
        // handler is installed only when onUser1_ is set.
        if (byte == SIGHUP && onHangup_)
            onHangup_();
        else if (byte == SIGUSR1)
            onUser1_();
        else
            onStop_();
    });
}

StopSignals::~StopSignals() {
    // The notifier goes before the descriptor it watches is closed, and the handlers before the
    // descriptor they write to.
    notifier_.reset();
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    if (onUser1_) std::signal(SIGUSR1, SIG_DFL);
    for (int& fd : signalPipe)
        if (fd >= 0) ::close(std::exchange(fd, -1));
}

} // namespace tessaly::meter
