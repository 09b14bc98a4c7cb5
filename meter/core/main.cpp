// CTessalyApp: builds the main window, runs it, and ends the process when it closes.

#include <QApplication>
#include <QCommandLineParser>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "meter/core/tessaly_dlg.h"
#include "meter/ui/program_start.h"
#include "platform/ndi/ndi_runtime.h"

#ifndef TESSALY_VERSION
#define TESSALY_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    tessaly::meter::AllowHelpWithoutDisplay(argc, argv);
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

    tessaly::meter::CTessalyDlg::Options options;
    options.sourceText = parser.value(source);
    tessaly::meter::CTessalyDlg dialog(options);
    // SIGTERM and SIGINT end the program in order, from the window thread.
    tessaly::meter::StopSignals stopSignals([&] { dialog.Shutdown(); });
    QObject::connect(&dialog, &tessaly::meter::CTessalyDlg::finishedRun, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    dialog.OnInitDialog();
    dialog.show();
    return app.exec();
}
