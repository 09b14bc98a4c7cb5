// SPDX-License-Identifier: Apache-2.0
// Tells systemd how a meter run as a notify-type service is doing: ready once it has its
// number, alive only while its level tick and (with a source connected) its capture loop
// turn, stopping at exit. Outside such a service every call does nothing. Qt-free.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tessaly::meter {

// The capture loop turns at least every 100 ms while a source is connected, frames or
// not; this long without a turn, it is stuck and the watchdog goes hungry.
inline constexpr int64_t kCaptureStallMs = 2000;

class ServiceNotifier {
public:
    using Sender = std::function<void(const std::string& state)>;

    // sd_notify, with the watchdog interval systemd set for this process (none if unset).
    ServiceNotifier();
    // Where the states go, and the watchdog interval in milliseconds (0: no watchdog).
    ServiceNotifier(Sender send, int64_t watchdogMs);

    // READY=1, once.
    void Ready();
    // STOPPING=1, once; the watchdog is fed no more.
    void Stopping();
    // Every level tick (steady-clock milliseconds): WATCHDOG=1, at most every quarter of
    // the interval, while no connected source's capture loop has stalled.
    void LevelTick(int64_t nowMs, bool sourceConnected, int64_t captureBeatMs);

private:
    Sender send_;
    int64_t watchdogMs_ = 0;
    bool ready_ = false;
    bool stopping_ = false;
    std::optional<int64_t> lastFedMs_;
};

} // namespace tessaly::meter
