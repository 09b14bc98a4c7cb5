// SPDX-License-Identifier: Apache-2.0
#include "meter/app/service_notify.h"

#include <systemd/sd-daemon.h>

namespace tessaly::meter {

namespace {

int64_t WatchdogMsFromSystemd() {
    uint64_t usec = 0;
    // Only when WATCHDOG_USEC is set for this very process (WATCHDOG_PID).
    if (sd_watchdog_enabled(0, &usec) <= 0) return 0;
    // Microseconds become whole milliseconds: 30000000 gives 30000. An interval below 1000
    // microseconds comes out as 0, which LevelTick treats as no watchdog.
    return int64_t(usec / 1000);
}

} // namespace

ServiceNotifier::ServiceNotifier()
    : ServiceNotifier([](const std::string& state) { sd_notify(0, state.c_str()); },
                      WatchdogMsFromSystemd()) {}

ServiceNotifier::ServiceNotifier(Sender send, int64_t watchdogMs)
    : send_(std::move(send)), watchdogMs_(watchdogMs) {}

void ServiceNotifier::Ready() {
    // Checking stopping_ too means READY=1 can't follow STOPPING=1.
    if (ready_ || stopping_) return;
    ready_ = true;
    send_("READY=1");
}

void ServiceNotifier::Stopping() {
    if (stopping_) return;
    stopping_ = true;
    send_("STOPPING=1");
}

void ServiceNotifier::LevelTick(int64_t nowMs, bool sourceConnected, int64_t captureBeatMs) {
    if (watchdogMs_ <= 0 || stopping_) return;
    if (sourceConnected && nowMs - captureBeatMs >= kCaptureStallMs) return;
    // The first tick feeds at once, as nothing was fed yet. With a 10000 ms interval, ticks 280 ms
    // apart feed again after 2520 ms, the first tick at or past 2500.
    if (lastFedMs_ && nowMs - *lastFedMs_ < watchdogMs_ / 4) return;
    lastFedMs_ = nowMs;
    send_("WATCHDOG=1");
}

} // namespace tessaly::meter
