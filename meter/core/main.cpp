// CTessalyApp: builds the meter, with its main window or headless, runs it, and ends the
// process when it finishes.

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "meter/core/headless_log.h"
#include "meter/core/meter.h"
#include "meter/core/meter_options.h"
#include "meter/core/tessaly_dlg.h"
#include "meter/ui/program_start.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/wave/wave_out.h"

#ifndef TESSALY_VERSION
// Used only when the build does not define a version itself.
#define TESSALY_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    using namespace tessaly::meter;
    // Answered before any application object exists, so the list can be printed without a display.
    if (HasFlag(argc, argv, "list-devices")) {
        std::fputs(DeviceListText(tessaly::wave::WaveOutDevices()).c_str(), stdout);
        return 0;
    }
    const bool headless = HasFlag(argc, argv, "headless");
    std::unique_ptr<QGuiApplication> app;
    if (headless) {
        // No display and no window: the offscreen platform draws the pictures' text.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Qt reads the platform name while the application object is built, so the variable has to
        // be set before this line. Without widgets a QGuiApplication is enough.
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        // Has to come before QApplication, whose constructor ends the process when there is no
        // display to connect to.
        AllowHelpWithoutDisplay(argc, argv);
        app = std::make_unique<QApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("Tessaly"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSALY_VERSION));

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
    // This option and --list-devices were already acted on above. They are registered so that the
    // parser accepts them and --help lists them.
    parser.addOption({QStringLiteral("headless"),
                      QStringLiteral("Run without a window; messages go to standard error.")});
    parser.addOption(
        {QStringLiteral("list-devices"), QStringLiteral("Print the output devices and exit.")});
    parser.addOption(
        {QStringLiteral("no-save"), QStringLiteral("Leave the settings file untouched at exit.")});
    for (const SettingOption& o : SettingOptions())
        parser.addOption({QString::fromLatin1(o.name), QString::fromUtf8(o.help),
                          QString::fromLatin1(o.valueName)});
    // process() ends the program itself for --help, --version and options it does not know.
    parser.process(*app);

    MeterOptions options;
    options.sourceText = parser.value(source);
    options.noSave = parser.isSet(QStringLiteral("no-save"));
    std::vector<tessaly::wave::WaveDevice> devices;
    bool devicesListed = false;
    for (const SettingOption& o : SettingOptions()) {
        const QString name = QString::fromLatin1(o.name);
        if (!parser.isSet(name)) continue;
        // The devices are asked for only when a device option is set, and then once, however many
        // of these options follow.
        if (!devicesListed && std::string(o.name).ends_with("-device")) {
            devices = tessaly::wave::WaveOutDevices();
            devicesListed = true;
        }
        const QString value = parser.value(name);
        if (auto refused =
                TakeSettingOption(o.name, value.toStdString(), devices, options.settings)) {
            // A refused value ends the program here, before a meter exists, with status 2; a
            // headless start that fails gives 1.
            std::fprintf(stderr, "%s: --%s %s: %s\n",
                         qPrintable(QCoreApplication::applicationName().toLower()), o.name,
                         value.toLocal8Bit().constData(), refused->c_str());
            return 2;
        }
    }

    if (headless) {
        Meter meter(options);
        HeadlessLog log;
        meter.SetView(&log);
        // SIGTERM and SIGINT end the meter in order, from the meter's thread.
        StopSignals stopSignals([&] { meter.Shutdown(); });
        // Queued, so that the function that emits finishedRun has returned before the event loop
        // is told to quit.
        QObject::connect(&meter, &Meter::finishedRun, app.get(), &QCoreApplication::quit,
                         Qt::QueuedConnection);
        // Nobody can press Exit on a meter without a window: a start-up that stopped
        // ends the program, so that its supervisor can start it again.
        if (!meter.OnInitDialog()) return 1;
        const int status = app->exec();
        // log is declared after meter and so destroyed before it; the meter must not keep a
        // pointer to it.
        meter.SetView(nullptr);
        return status;
    }

    CTessalyDlg dialog(options);
    // SIGTERM and SIGINT end the program in order, from the window thread.
    StopSignals stopSignals([&] { dialog.Shutdown(); });
    QObject::connect(&dialog, &CTessalyDlg::finishedRun, app.get(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // The result is not used: after a failed start the window still appears, and the operator can
    // read it and press Exit.
    dialog.OnInitDialog();
    dialog.show();
    return app->exec();
}
