// SPDX-License-Identifier: Apache-2.0
// CTessalyApp: builds the meter, with its main window or headless, runs it, and ends the
// process when it finishes.

#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/line_writer.h"
#include "common/version.h"
#include "common/version_commit.h"
#include "draw/program_start.h"
#include "meter/app/headless_log.h"
#include "meter/app/meter.h"
#include "meter/app/meter_arguments.h"
#include "meter/app/meter_options.h"
#include "meter/ui/tessaly_dlg.h"
#include "platform/ndi/runtime_selection.h"
#include "platform/wave/wave_out.h"

namespace {

// The command line's settings, checked as the window checks them; the error of the
// first refused one.
std::optional<std::string> TakeSettings(const tessaly::meter::MeterArguments& arguments,
                                        tessaly::meter::SettingOverrides& into) {
    std::vector<tessaly::wave::WaveDevice> devices;
    bool devicesListed = false;
    for (const auto& [name, value] : arguments.settings) {
        if (!devicesListed && name.ends_with("-device")) {
            devices = tessaly::wave::WaveOutDevices();
            devicesListed = true;
        }
        if (auto refused = tessaly::meter::TakeSettingOption(name, value, devices, into))
            return "--" + name + " " + value + ": " + *refused;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tessaly::meter;
    RouteQtMessagesToLog();
    MeterArguments arguments;
    const tessaly::ParseResult parsed = ParseMeterArguments({argv + 1, argv + argc}, arguments);
    switch (parsed.kind) {
    case tessaly::ParseResult::Kind::Help:
        std::fputs(tessaly::HelpText(MeterCommandLine(arguments)).c_str(), stdout);
        return 0;
    case tessaly::ParseResult::Kind::Version:
        std::printf("tessaly %s\n", TESSALY_VERSION_COMMIT);
        return 0;
    case tessaly::ParseResult::Kind::UsageError:
        std::fputs(tessaly::UsageErrorText("tessaly", parsed.error).c_str(), stderr);
        return tessaly::kUsageErrorStatus;
    case tessaly::ParseResult::Kind::Run:
        break;
    }
    if (arguments.listDevices) {
        std::fputs(DeviceListText(tessaly::wave::WaveOutDevices()).c_str(), stdout);
        return 0;
    }
    // Chosen before any thread or signal handler exists (runtime_selection.h).
    tessaly::ndi::ActiveRuntime();
    MeterOptions options;
    options.sourceText = QString::fromStdString(arguments.source);
    options.noSave = arguments.noSave;
    options.http = arguments.http;
    options.alertRules = arguments.alertRules;
    options.videoRules = arguments.videoRules;
    options.meterNumber = arguments.meterNumber;
    options.headless = arguments.headless;
    if (auto refused = TakeSettings(arguments, options.settings)) {
        std::fputs(tessaly::UsageErrorText("tessaly", *refused).c_str(), stderr);
        return tessaly::kUsageErrorStatus;
    }

    if (arguments.meterNumber > 0) {
        // Refused before any window opens: the number is this meter's identity.
        options.numberLock = MeterNumberLock::Claim(arguments.meterNumber);
        if (!options.numberLock) {
            tessaly::LogLine(tessaly::LogPriority::Error, NoMeterNumberText(arguments.meterNumber));
            return kNoMeterNumberStatus;
        }
    }

    // Headless: the offscreen platform draws the pictures' text; no window is made.
    if (!PrepareDisplay("tessaly", arguments.headless)) return 1;
    std::unique_ptr<QGuiApplication> app;
    if (arguments.headless)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    DisplayStarted();
    QCoreApplication::setApplicationName(QStringLiteral("Tessaly"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSALY_VERSION));

    if (arguments.headless) {
        Meter meter(options);
        HeadlessLog log;
        meter.AddView(log);
        // SIGTERM and SIGINT end the meter in order, from the meter's thread; SIGHUP
        // reads tessaly.conf again, as daemons do.
        // SIGUSR1 starts the loudness integration again ("Reset loudness").
        StopSignals stopSignals([&] { meter.Shutdown(); }, [&] { meter.ReloadConfiguration(); },
                                [&] { meter.ResetLoudness(); });
        QObject::connect(&meter, &Meter::finishedRun, app.get(), &QCoreApplication::quit,
                         Qt::QueuedConnection);
        // Nobody can press Exit on a meter without a window: a start-up that stopped
        // ends the program, so that its supervisor can start it again.
        if (!meter.Start()) return 1;
        const int status = app->exec();
        meter.RemoveView(log);
        return status != 0 ? status : meter.State().run.exitStatus;
    }

    Meter meter(options);
    CTessalyDlg dialog(meter);
    // SIGTERM, SIGINT and SIGHUP (its terminal closed) end the program in order, from the
    // window thread.
    StopSignals stopSignals([&] { meter.Shutdown(); }, {}, [&] { meter.ResetLoudness(); });
    QObject::connect(&dialog, &CTessalyDlg::finishedRun, app.get(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    dialog.OnInitDialog();
    dialog.show();
    const int status = app->exec();
    return status != 0 ? status : meter.State().run.exitStatus;
}
