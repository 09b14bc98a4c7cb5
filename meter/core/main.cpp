// CTessalyApp: builds the main window, runs it, and ends the process when it closes.

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <string>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "meter/core/tessaly_dlg.h"
#include "platform/ndi/ndi_runtime.h"

#ifndef TESSALY_VERSION
#define TESSALY_VERSION "0.0.0"
#endif

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    // --help and --version only print: they must work without a display too.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--help" || arg == "-h" || arg == "--help-all" || arg == "--version" ||
             arg == "-v") &&
            !std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaly"));
    QApplication::setApplicationVersion(QStringLiteral(TESSALY_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Watches one NDI source and raises alarms when its audio goes missing, "
                       "too quiet or too loud."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption source(QStringLiteral("source"),
                              QStringLiteral("Select the first source whose name contains TEXT."),
                              QStringLiteral("TEXT"));
    parser.addOption(source);
    parser.process(app);

    // SIGTERM and SIGINT end the program in order, from the window thread.
    std::signal(SIGPIPE, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    tessaly::meter::CTessalyDlg::Options options;
    options.sourceText = parser.value(source);
    tessaly::meter::CTessalyDlg dialog(options);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &dialog, [&] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
        dialog.Shutdown();
    });
    QObject::connect(&dialog, &tessaly::meter::CTessalyDlg::finishedRun, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    dialog.OnInitDialog();
    dialog.show();
    return app.exec();
}
