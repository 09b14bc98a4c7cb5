// SPDX-License-Identifier: Apache-2.0
#include "meter/outputs/accept_backoff.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessaly::meter::net {

bool AcceptBackoff::IsResourceError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int AcceptBackoff::Failed(int error, int64_t nowMs, std::string* line) {
    ++failures_;
    if (!failing_) {
        failing_ = true;
        sinceMs_ = nowMs;
        pauseMs_ = kFirstPauseMs;
        if (line)
            *line = "tessaly: " + what_ + ": cannot accept connections: " + std::strerror(error) +
                    " (retrying)";
    } else {
        // Failures in a row pause 100, 200, 400, 800 and then 1000 ms, as 1600 is over the cap.
        pauseMs_ = std::min(pauseMs_ * 2, kLongestPauseMs);
    }
    return pauseMs_;
}

void AcceptBackoff::Succeeded(int64_t nowMs, std::string* line) {
    // Without a run of failures there is nothing to report, and `line` is left untouched.
    if (!failing_) return;
    failing_ = false;
    if (line) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f",
                      static_cast<double>(nowMs - sinceMs_) / 1000.0);
        *line = "tessaly: " + what_ + ": accepting connections again after " + seconds + " s (" +
                std::to_string(failures_) + " failed attempts)";
    }
    // The count covers one run of failures. The pause needs no reset here, because the next first
    // failure sets it to kFirstPauseMs again.
    failures_ = 0;
}

} // namespace tessaly::meter::net
