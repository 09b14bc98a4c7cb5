// CTessalyApp: builds the main window, runs it, and ends the process when it closes.

#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "common/version.h"
#include "meter/core/meter_arguments.h"
#include "meter/core/tessaly_dlg.h"
#include "meter/ui/program_start.h"

int main(int argc, char** argv) {
    tessaly::meter::MeterArguments arguments;
    const tessaly::ParseResult parsed =
        tessaly::meter::ParseMeterArguments({argv + 1, argv + argc}, arguments);
    switch (parsed.kind) {
    case tessaly::ParseResult::Kind::Help:
        std::fputs(tessaly::HelpText(tessaly::meter::MeterCommandLine(arguments)).c_str(), stdout);
        return 0;
    case tessaly::ParseResult::Kind::Version:
        std::printf("tessaly %s\n", TESSALY_VERSION);
        return 0;
    case tessaly::ParseResult::Kind::UsageError:
        std::fputs(tessaly::UsageErrorText("tessaly", parsed.error).c_str(), stderr);
        return tessaly::kUsageErrorStatus;
    case tessaly::ParseResult::Kind::Run:
        break;
    }
    if (!tessaly::meter::PrepareDisplay("tessaly", arguments.headless)) return 1;
    QApplication app(argc, argv);
    tessaly::meter::DisplayStarted();
    QApplication::setApplicationName(QStringLiteral("Tessaly"));
    QApplication::setApplicationVersion(QStringLiteral(TESSALY_VERSION));

    tessaly::meter::CTessalyDlg::Options options;
    options.sourceText = QString::fromStdString(arguments.source);
    tessaly::meter::CTessalyDlg dialog(options);
    // SIGTERM and SIGINT end the program in order, from the window thread.
    tessaly::meter::StopSignals stopSignals([&] { dialog.Shutdown(); });
    QObject::connect(&dialog, &tessaly::meter::CTessalyDlg::finishedRun, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    dialog.OnInitDialog();
    dialog.show();
    return app.exec();
}
