// Orlith: shows the alert state of one meter across a room.

#include <QApplication>
#include <QCommandLineParser>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "display/orlith_dlg.h"
#include "display/presentation.h"
#include "meter/ui/message_box.h"
#include "meter/ui/program_start.h"

#ifndef ORLITH_VERSION
#define ORLITH_VERSION "0.0.0"
#endif

namespace {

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
    tessaly::meter::AllowHelpWithoutDisplay(argc, argv);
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

    tessaly::display::COrlithDlg dialog;
    if (logStates)
        QObject::connect(&dialog, &tessaly::display::COrlithDlg::stateApplied, [](int code) {
            std::fprintf(stderr, "state: %d\n", code);
            std::fflush(stderr);
        });
    // SIGTERM and SIGINT end the program in order, from the window thread.
    tessaly::meter::StopSignals stopSignals([&] { dialog.Shutdown(); });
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
