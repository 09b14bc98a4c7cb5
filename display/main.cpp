// SPDX-License-Identifier: Apache-2.0
// Orlith: shows the alert state of one meter across a room.

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "common/version.h"
#include "common/version_commit.h"
#include "display/display_arguments.h"
#include "display/orlith_dlg.h"
#include "display/presentation.h"
#include "draw/program_start.h"
#include "meter/ui/message_box.h"

namespace {

// Takes the display from its arguments to the event loop. Help, version and usage errors are
// answered before any Qt object exists, so they need no display. PrepareDisplay has to succeed
// before QApplication is created, and DisplayStarted follows it. The dialog is then wired to its
// listeners, given its meter or address, and shown.
bool EnvironmentSet(const char* name) {
    const char* value = std::getenv(name);
    // Unset, empty and "0" mean off; any other text, even "no", means on.
    return value && *value && std::string_view(value) != "0";
}

} // namespace

int main(int argc, char** argv) {
    tessaly::display::DisplayArguments arguments;
    // Leaves out argv[0], the program's name.
    const tessaly::ParseResult parsed =
        tessaly::display::ParseDisplayArguments({argv + 1, argv + argc}, arguments);
    switch (parsed.kind) {
    case tessaly::ParseResult::Kind::Help:
        std::fputs(tessaly::HelpText(tessaly::display::DisplayCommandLine(arguments)).c_str(),
                   stdout);
        return 0;
    case tessaly::ParseResult::Kind::Version:
        std::printf("orlith %s\n", TESSALY_VERSION_COMMIT);
        return 0;
    case tessaly::ParseResult::Kind::UsageError:
        std::fputs(tessaly::UsageErrorText("orlith", parsed.error).c_str(), stderr);
        return tessaly::kUsageErrorStatus;
    case tessaly::ParseResult::Kind::Run:
        break;
    }
    if (!tessaly::meter::PrepareDisplay("orlith", arguments.headless)) return 1;
    QApplication app(argc, argv);
    tessaly::meter::DisplayStarted();
    QApplication::setApplicationName(QStringLiteral("Orlith"));
    QApplication::setApplicationVersion(QStringLiteral(TESSALY_VERSION));

    // Scripted runs read message boxes and states from standard error instead of a screen.
    const bool logStates = EnvironmentSet("ORLITH_LOG_STATES");
    if (EnvironmentSet("ORLITH_LOG_MESSAGES")) {
        // Answers Ok at once, so a scripted run never waits for a click.
        tessaly::meter::SetMessageHandler(
            [](const QString& text, const QString& caption, tessaly::meter::MessageButtons) {
                QString flat = text;
                // Keeps a message of several lines on one line of output, so a script can read
                // line by line.
                flat.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
                std::fprintf(stderr, "message: %s: %s\n", qPrintable(caption), qPrintable(flat));
                std::fflush(stderr);
                return tessaly::meter::MessageAnswer::Ok;
            });
    }

    tessaly::display::COrlithDlg dialog;
    // Connected before the dialog starts, so a state applied during start-up is printed as well.
    if (logStates)
        QObject::connect(&dialog, &tessaly::display::COrlithDlg::stateApplied, [](int code) {
            std::fprintf(stderr, "state: %d\n", code);
            std::fflush(stderr);
        });
    // SIGTERM and SIGINT end the program in order, from the window thread.
    tessaly::meter::StopSignals stopSignals([&] { dialog.Shutdown(); });
    // Queued, so the quit is carried out by the event loop. A direct call made before exec would
    // have no effect, and the program would keep running.
    QObject::connect(&dialog, &QDialog::finished, &app, &QApplication::quit, Qt::QueuedConnection);

    // The option counts from 1 and the dialog from 0, so the default, meter 1, becomes index 0.
    dialog.FollowLocalMeter(arguments.meterNumber - 1);
    dialog.OnInitDialog();
    // With --connect the meter number is still its default, because the parser refuses both
    // options together.
    if (arguments.connect) {
        const auto address = tessaly::display::ParseIpv4(arguments.connect->host);
        dialog.ConnectTo(*address, arguments.connect->port);
    }
    dialog.show();
    return app.exec();
}
