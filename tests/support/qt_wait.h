// SPDX-License-Identifier: Apache-2.0
// WaitUntil for tests with a Qt event loop: the loop turns between polls, so queued calls
// (a capture thread's hand-offs, timers) run while the test waits.
#pragma once

#include <QCoreApplication>

#include "tests/support/wait_until.h"

namespace tessaly::test {

// `step`: the pause between polls, after the loop's turn.
inline bool WaitUntilPumping(const std::function<bool()>& condition,
                             std::chrono::milliseconds limit,
                             std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    return WaitUntil(
        condition, limit, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }, step);
}

} // namespace tessaly::test
