// Orlith: shows the alert state of one meter across a room.

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "display/orlith_dlg.h"
#include "display/presentation.h"
#include "meter/ui/message_box.h"

#ifndef ORLITH_VERSION
#define ORLITH_VERSION "0.0.0"
#endif

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

bool EnvironmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value && std::string_view(value) != "0";
}

int Fail(const QString& text) {
    std::fprintf(stderr, "orlith: %s\n", qPrintable(text));
    return 2;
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
    QApplication::setApplicationName(QStringLiteral("Orlith"));
    QApplication::setApplicationVersion(QStringLiteral(ORLITH_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows the alert state of one Tessaly meter in the whole window."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption connectOption(
        QStringLiteral("connect"),
        QStringLiteral("Connect to the meter at HOST (IPv4) on PORT (9769..9762, default 9769)."),
        QStringLiteral("HOST[:PORT]"));
    QCommandLineOption meterOption(QStringLiteral("meter"),
                                   QStringLiteral("Follow local meter N (1..8) over the bus."),
                                   QStringLiteral("N"));
    parser.addOption(connectOption);
    parser.addOption(meterOption);
    parser.process(app);

    std::optional<tessaly::display::ConnectTarget> target;
    if (parser.isSet(connectOption)) {
        target = tessaly::display::ParseConnectTarget(parser.value(connectOption).toStdString());
        if (!target)
            return Fail(QStringLiteral("--connect wants HOST[:PORT], an IPv4 address and a port "
                                       "from 9762 to 9769"));
    }
    int meterNumber = 1;
    if (parser.isSet(meterOption)) {
        bool ok = false;
        meterNumber = parser.value(meterOption).toInt(&ok);
        if (!ok || meterNumber < 1 || meterNumber > 8)
            return Fail(QStringLiteral("--meter wants a number from 1 to 8"));
        if (target) return Fail(QStringLiteral("use either --connect or --meter"));
    }

    // Scripted runs read message boxes and states from standard error instead of a screen.
    const bool logStates = EnvironmentSet("ORLITH_LOG_STATES");
    if (EnvironmentSet("ORLITH_LOG_MESSAGES")) {
        tessaly::meter::SetMessageHandler(
            [](const QString& text, const QString& caption, tessaly::meter::MessageButtons) {
                QString flat = text;
                flat.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
                std::fprintf(stderr, "message: %s: %s\n", qPrintable(caption), qPrintable(flat));
                std::fflush(stderr);
                return tessaly::meter::MessageAnswer::Ok;
            });
    }

    // SIGTERM and SIGINT end the program in order, from the window thread.
    std::signal(SIGPIPE, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    tessaly::display::COrlithDlg dialog;
    if (logStates)
        QObject::connect(&dialog, &tessaly::display::COrlithDlg::stateApplied, [](int code) {
            std::fprintf(stderr, "state: %d\n", code);
            std::fflush(stderr);
        });
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &dialog, [&] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
        dialog.Shutdown();
    });
    QObject::connect(&dialog, &QDialog::finished, &app, &QApplication::quit, Qt::QueuedConnection);

    dialog.FollowLocalMeter(meterNumber - 1);
    dialog.OnInitDialog();
    if (target) {
        const auto address = tessaly::display::ParseIpv4(target->host);
        dialog.ConnectTo(*address, target->port);
    }
    dialog.show();
    return app.exec();
}
