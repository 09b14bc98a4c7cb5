// SPDX-License-Identifier: Apache-2.0
#include "meter/app/headless_log.h"

#include <QtGlobal>
#include <chrono>
#include <cstdlib>

#include "common/line_writer.h"
#include "meter/model/state_texts.h"

namespace tessaly::meter {

namespace {
void Line(LogPriority priority, const QString& text) {
    LogLine(priority, text.toStdString());
}

void QtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    const LogPriority priority = type == QtCriticalMsg || type == QtFatalMsg ? LogPriority::Error
                                 : type == QtWarningMsg                      ? LogPriority::Warning
                                                                             : LogPriority::Info;
    Line(priority, text);
    if (type == QtFatalMsg) {
        // abort runs no exit handlers, so lines still waiting are flushed here, with one second as
        // the limit; otherwise the fatal message itself could be lost.
        FlushLog(std::chrono::seconds(1));
        std::abort();
    }
}
} // namespace

void RouteQtMessagesToLog() {
    qInstallMessageHandler(QtMessage);
}

const char* AlertStateName(AlertState state) {
    switch (state) {
    case AlertState::NoSource:
        return "no source";
    case AlertState::MissingAudioDark:
    case AlertState::MissingAudioBright:
        // Both states share this return on purpose: ShowStatePicture compares the returned
        // pointer, so a change from dark to bright adds no line.
        return "no audio";
    case AlertState::LowAudio:
        return "low audio";
    case AlertState::AudioOk:
        return "audio OK";
    case AlertState::HighAudio:
        return "high audio";
    }
    return "unknown";
}

void HeadlessLog::ShowState(const MeterState& state, unsigned parts) {
    if (parts & unsigned(StatePart::Source)) {
        const std::string text = SourceStatusText(state.source);
        // A source state without a text gives no line. When both parts are set, the source line
        // comes before the title.
        if (!text.empty()) LogLine(LogPriority::Info, "Source: " + text);
    }
    if (parts & unsigned(StatePart::Title)) LogLine(LogPriority::Info, TitleText(state));
}

void HeadlessLog::ShowStatePicture(AlertState state, const QImage&) {
    // The no-audio flash alternates two pictures of one state: logged once.
    const char* name = AlertStateName(state);
    // Compares addresses, not characters. logged_ starts as null, so the first state is logged
    // whatever it is; going from audio OK to low audio and back gives three lines.
    if (name == logged_) return;
    logged_ = name;
    // Only AudioOk is logged as information; every other state, no source included, is a warning.
    Line(state == AlertState::AudioOk ? LogPriority::Info : LogPriority::Warning,
         QStringLiteral("Alert: ") + QString::fromLatin1(name));
}

void HeadlessLog::ShowLoudness(const loudness::LoudnessValues& values, bool measuring) {
    if (!measuring) {
        // Restarted on each call without a measurement, so the gate begins anew when measuring
        // resumes.
        loudnessGate_.Restart();
        return;
    }
    // The steady clock keeps the one-minute spacing right when the system time is changed.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    if (loudnessGate_.Due(now))
        Line(LogPriority::Info,
             QString::fromStdString("tessaly: " + loudness::LoudnessLogText(values)));
}
} // namespace tessaly::meter
