// SPDX-License-Identifier: Apache-2.0
// Waiting in tests for something another thread or process does: a bounded poll, and a
// plain sleep that says it is one. `pump` runs between polls (a Qt event loop's turn,
// see qt_wait.h); the condition is asked once more at the limit.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tessaly::test {

inline void SleepFor(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                      const std::function<void()>& pump = {},
                      std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        if (pump) pump();
        SleepFor(step);
    }
    return condition();
}

} // namespace tessaly::test
