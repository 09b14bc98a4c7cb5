// SPDX-License-Identifier: Apache-2.0
#include "meter/capture/source_poller.h"

namespace tessaly::meter {

SourcePoller::SourcePoller(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &SourcePoller::PollNow);
}

void SourcePoller::Start() {
    timer_.stop();
    int period = list_.Start();
    emit changed();
    timer_.start(period);
}

void SourcePoller::PollNow() {
    int period = list_.Poll();
    emit changed();
    // A restart begins a new interval, so it happens only when the period changes; an inactive
    // timer stays stopped even if PollNow is called directly.
    if (timer_.isActive() && timer_.interval() != period) timer_.start(period);
}

void SourcePoller::Shutdown() {
    timer_.stop();
    list_.Shutdown();
}

int SourcePoller::ResetSourceSelection() {
    int result = list_.ResetSourceSelection();
    emit changed();
    return result;
}

// Emits no changed signal, unlike ResetSourceSelection: the caller gets the status text back
// instead.
std::string SourcePoller::OnSelectionChanged(int index) {
    return list_.OnSelectionChanged(index);
}

} // namespace tessaly::meter
