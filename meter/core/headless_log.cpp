/*
 * Writes what a meter's window would show to standard error, dropping empty source texts and
 * repeated alert states.
 */
#include "meter/core/headless_log.h"

#include <cstdio>

namespace tessaly::meter {

namespace {
void Line(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    // Flushed so that each line leaves the process at once.
    std::fflush(stderr);
}
} // namespace

const char* AlertStateName(AlertState state) {
    switch (state) {
    case AlertState::NoSource:
        return "no source";
    case AlertState::MissingAudioDark:
    case AlertState::MissingAudioBright:
        return "no audio";
    case AlertState::LowAudio:
        return "low audio";
    case AlertState::AudioOk:
        return "audio OK";
    case AlertState::HighAudio:
        return "high audio";
    }
    // Reached only by a value outside the enumeration.
    return "unknown";
}

void HeadlessLog::ShowSourceStatus(const QString& text) {
    if (!text.isEmpty()) Line(QStringLiteral("Source: ") + text);
}

void HeadlessLog::ShowStatePicture(AlertState state, const QImage&) {
    // The no-audio flash alternates two pictures of one state: logged once.
    const char* name = AlertStateName(state);
    // Comparing pointers is enough: both missing-audio states return the same literal. logged_
    // starts null, so the first state is printed.
    if (name == logged_) return;
    logged_ = name;
    Line(QStringLiteral("Alert: ") + QString::fromLatin1(name));
}

void HeadlessLog::ShowTitle(const QString& title) {
    Line(title);
}

} // namespace tessaly::meter
